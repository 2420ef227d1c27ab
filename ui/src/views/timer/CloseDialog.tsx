/**
 * The question when the window is closed while a timer runs, and the upload progress after
 * "Stop & sync". Shown over everything in a dimmed overlay.
 */
import { Dialog } from '../../components/Dialog';
import type { Closing } from '../../timer/common';
import { timeAtRisk } from '../../timer/syncStatus';
import { useCloseState, useController, useHealth } from './context';

/** The question's line for an "app-closing" payload. */
export function closeQuestion(closing: Closing): string {
  const running = closing.capturing ? 'A timer is still running. ' : '';
  const pending =
    closing.pending > 0
      ? `${closing.pending} record${closing.pending > 1 ? 's' : ''} haven't synced yet.`
      : 'Your tracked time will be saved.';
  return running + pending;
}

export const QUIT_ANYWAY_FINE_PRINT =
  '“Quit anyway” keeps your records — they upload next time you open Kelvory.';

/** While no disk takes the tracked time, what is kept in memory does not survive quitting. */
export const QUIT_DISK_FINE_PRINT =
  'Kelvory could not save some of your tracked time to the disk. If you quit before it is uploaded or there is room on the disk again, that time is lost.';

export function CloseDialog() {
  const controller = useController();
  const closing = useCloseState((s) => s.closing);
  const flushRemaining = useCloseState((s) => s.flushRemaining);
  const disk = useHealth((s) => timeAtRisk(s.sync));
  const view = closing ? (flushRemaining === null ? 'question' : 'progress') : null;
  if (!closing) return null;

  return flushRemaining === null ? (
    <Dialog
      overlayClass="frame-banner"
      overlayTestId="close-overlay"
      testId="close-dialog"
      role="alertdialog"
      title="Close Kelvory?"
      titleId="close-title"
      describedBy="close-text"
      focusKey={view}
    >
      <p id="close-text" class="dialog__text" data-testid="close-text">
        {closeQuestion(closing)}
      </p>
      <div class="dialog__actions dialog__actions--stack">
        <button
          type="button"
          class="btn btn--primary"
          data-testid="close-stop-sync"
          onClick={() => void controller.stopAndSync()}
        >
          Stop &amp; sync
        </button>
        <button
          type="button"
          class="btn btn--ghost"
          data-testid="close-quit"
          onClick={() => void controller.quitAnyway()}
        >
          Quit anyway
        </button>
        <button
          type="button"
          class="btn btn--ghost"
          data-testid="close-cancel"
          onClick={() => controller.cancelClose()}
        >
          Cancel
        </button>
      </div>
      {(disk || closing.pending > 0) && (
        <p class="dialog__fine" data-testid="close-fine-print">
          {disk ? QUIT_DISK_FINE_PRINT : QUIT_ANYWAY_FINE_PRINT}
        </p>
      )}
    </Dialog>
  ) : (
    <Dialog
      overlayClass="frame-banner"
      overlayTestId="close-overlay"
      boxClass="dialog--progress"
      testId="close-progress"
      title="Uploading your data…"
      titleId="flush-title"
      busy
      lead={<span class="spinner" aria-hidden="true" />}
      focusKey={view}
    >
      <p class="dialog__text">Saving tracked time before closing.</p>
      <p class="dialog__text" role="status">
        {'Records remaining: '}
        <strong data-testid="flush-remaining">{flushRemaining}</strong>
      </p>
    </Dialog>
  );
}
