/** The consent screen: what is recorded while the timer runs; accept or decline and sign out. */
import { useEffect, useState } from 'preact/hooks';
import { CONSENT_VERSION } from '../config';
import { messageOr } from '../lib/errors';
import { acceptConsent, getOrgSettings } from '../service/api';
import { pushSyncAuth } from '../service/desktop';
import { storeConsentAccepted } from '../state/settings';
import { removeToken } from '../state/token';

interface Props {
  onAccepted: () => void;
  onDeclined: () => void;
}

/** The screenshot line; `shots` is null while the organisation's settings are unknown. */
export function screenshotLine(shots: number | null, blur: boolean): string {
  if (shots === 0) return 'Screenshots are turned off for your organization.';
  const n = shots ?? 1;
  return `${n} screenshot${n > 1 ? 's' : ''} of all your monitors per 10-minute block${blur ? ', blurred' : ''}.`;
}

export function Consent({ onAccepted, onDeclined }: Props) {
  const [shots, setShots] = useState<number | null>(null);
  const [blur, setBlur] = useState(false);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    getOrgSettings().then(
      (settings) => {
        if (!live || typeof settings?.screenshotsPerBlock !== 'number') return;
        setShots(settings.screenshotsPerBlock);
        setBlur(settings.blurScreenshots === true);
      },
      () => {
        // Without the settings the screen cannot say what is recorded, so it cannot be accepted.
      },
    );
    return () => {
      live = false;
    };
  }, []);

  const accept = async () => {
    if (saving || shots === null) return;
    setError(null);
    setSaving(true);
    try {
      await acceptConsent(CONSENT_VERSION);
      storeConsentAccepted();
      onAccepted();
    } catch (failure) {
      setError(messageOr(failure, 'Could not save your consent. Check your connection.'));
      setSaving(false);
    }
  };

  const decline = async () => {
    if (saving) return;
    removeToken();
    await pushSyncAuth();
    onDeclined();
  };

  return (
    <div class="consent" data-testid="consent">
      <main class="card consent__card" aria-labelledby="consent-title">
        <img class="brand-badge" src="/brand/icon-badge.svg" alt="Kelvory" width={56} height={56} />
        <h1 id="consent-title" class="card__title">
          Before you start tracking
        </h1>
        <p class="card__lead">
          {
            'Kelvory records work activity only while the timer is running. It is never hidden — you can always see when it’s on. Here’s exactly what’s collected:'
          }
        </p>
        <ul class="consent__list">
          <li>
            <span class="consent__icon" aria-hidden="true">
              🖥️
            </span>
            <span>
              <strong>Screenshots.</strong>{' '}
              <span data-testid="consent-screenshots">{screenshotLine(shots, blur)}</span>
            </span>
          </li>
          <li>
            <span class="consent__icon" aria-hidden="true">
              ⌨️
            </span>
            <span>
              <strong>Activity level.</strong>
              {' How often you use the keyboard and mouse — timing and intensity only. Kelvory '}
              <em>never</em>
              {' records what you type or your keystrokes.'}
            </span>
          </li>
          <li>
            <span class="consent__icon" aria-hidden="true">
              🪟
            </span>
            <span>
              <strong>Apps &amp; websites.</strong>
              {
                ' The names of the apps you use and the domains of the websites you visit while tracking (not full URLs).'
              }
            </span>
          </li>
          <li>
            <span class="consent__icon" aria-hidden="true">
              💻
            </span>
            <span>
              <strong>Device.</strong>
              {' A device identifier so your time is attributed to this computer.'}
            </span>
          </li>
        </ul>
        <p class="consent__fine">
          {
            'This data is visible to your organization’s admins on the Kelvory dashboard and is used to measure worked time and productivity. Capture stops the moment you stop the timer or quit the app.'
          }
        </p>
        <p class="error-line" role="alert" data-testid="consent-error">
          {error}
        </p>
        <div class="consent__actions">
          <button
            type="button"
            class="btn btn--ghost"
            disabled={saving}
            data-testid="consent-decline"
            onClick={decline}
          >
            Decline &amp; sign out
          </button>
          <button
            type="button"
            class="btn btn--primary"
            disabled={saving || shots === null}
            data-testid="consent-accept"
            onClick={accept}
          >
            {saving ? 'Saving…' : 'I understand and agree'}
          </button>
        </div>
      </main>
    </div>
  );
}
