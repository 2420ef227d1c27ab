/**
 * The offer of a new version: skip it, be reminded later, or install and restart. Modal, over
 * everything, signed in or not.
 */
import { useEffect, useRef, useState } from 'preact/hooks';
import { Dialog } from '../components/Dialog';
import { skipUpdate } from '../state/settings';
import { offerShown, type UpdateOffer } from '../updates/updates';

export const INSTALL_FAILED =
  'The update couldn’t be installed. Check your connection and try again.';

export function UpdateDialog({ offer, onClose }: { offer: UpdateOffer; onClose: () => void }) {
  const [installing, setInstalling] = useState(false);
  const [failed, setFailed] = useState(false);
  const mounted = useRef(true);
  useEffect(() => {
    // While the dialog waits for an answer the page stays loaded, even out of sight.
    const closed = offerShown();
    return () => {
      mounted.current = false;
      closed();
    };
  }, []);

  const install = async () => {
    if (installing) return;
    setFailed(false);
    setInstalling(true);
    try {
      // On success the application restarts and this page ends.
      await offer.install();
    } catch (failure) {
      console.error('[updater] install failed:', failure);
      if (!mounted.current) return;
      setInstalling(false);
      setFailed(true);
    }
  };

  return (
    <Dialog
      overlayClass="overlay--top"
      overlayTestId="update-overlay"
      testId="update-dialog"
      title="A new version of Kelvory is available"
      titleId="update-title"
      focusKey={offer}
    >
      <p class="dialog__text" data-testid="update-line">
        {'Kelvory '}
        <strong>{offer.version}</strong>
        {` is ready to install — you have ${offer.current}.`}
      </p>
      {offer.notes !== '' && (
        <div class="update__notes">
          <p class="update__notes-label">What’s new</p>
          <p class="update__notes-text" data-testid="update-notes">
            {offer.notes}
          </p>
        </div>
      )}
      {failed && (
        <p class="error-line" role="alert" data-testid="update-error">
          {INSTALL_FAILED}
        </p>
      )}
      <div class="dialog__actions dialog__actions--stack">
        <button
          type="button"
          class="btn btn--ghost"
          data-testid="update-skip"
          disabled={installing}
          onClick={() => {
            skipUpdate(offer.version);
            onClose();
          }}
        >
          Skip this version
        </button>
        <button
          type="button"
          class="btn btn--ghost"
          data-testid="update-later"
          disabled={installing}
          onClick={onClose}
        >
          Remind me later
        </button>
        <button
          type="button"
          class="btn btn--primary"
          data-testid="update-install"
          disabled={installing}
          onClick={() => void install()}
        >
          {installing ? 'Installing…' : 'Install and restart'}
        </button>
      </div>
      <p class="dialog__fine">Kelvory will close and reopen. Any tracked time is saved first.</p>
    </Dialog>
  );
}
