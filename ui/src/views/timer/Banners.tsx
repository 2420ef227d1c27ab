/**
 * Everything the timer shows above the panes, in this order, each under its own condition: the
 * close dialog, an unfinished session, the away decision, the sleep notice, the idle hint, the
 * capture warnings, the toast and the note dialog. Each reads only the state it depends on.
 */
import { formatDuration, formatShortDate, formatTime } from '../../lib/format';
import { sessionWorked } from '../../lib/sessions';
import type { Session } from '../../service/types';
import { CloseDialog } from './CloseDialog';
import { useAway, useController, useHealth, useNotes, useSession, useTracking } from './context';
import { NoteDialog } from './NoteDialog';
import { activitySourceText } from '../../timer/health';

export function unfinishedText(s: Session): string {
  const project = s.project?.name || 'a project';
  return (
    `We found an unfinished session on ${project} from ${formatShortDate(s.startedAt)} at ` +
    `${formatTime(s.startedAt)} — Kelvory closed before it could stop. ` +
    `Keep the ${formatDuration(sessionWorked(s))} it recorded?`
  );
}

export const WARNINGS = {
  monitoring:
    'Monitoring didn’t start — your time is counting, but no screenshots or activity are being recorded. Restart Kelvory to retry.',
  inputHook:
    'Activity tracking is unavailable — your time still counts, but activity % will read 0.',
  screenshots: 'Screenshots couldn’t be captured on this screen — time and activity still record.',
} as const;

function UnfinishedBanner() {
  const controller = useController();
  const tracking = useTracking();
  const unfinished = useSession((s) => s.unfinishedSession);
  if (!unfinished || tracking) return null;
  return (
    <div
      class="banner frame-banner"
      role="region"
      aria-label="Unfinished session"
      data-testid="banner-unfinished"
    >
      <p class="banner__text">{unfinishedText(unfinished)}</p>
      <div class="banner__actions">
        <button
          type="button"
          class="btn btn--primary btn--small"
          data-testid="unfinished-keep"
          onClick={() => void controller.decideUnfinished(true)}
        >
          Keep it
        </button>
        <button
          type="button"
          class="btn btn--ghost btn--small"
          data-testid="unfinished-discard"
          onClick={() => void controller.decideUnfinished(false)}
        >
          Discard
        </button>
      </div>
    </div>
  );
}

/** The away decision, the sleep notice and the idle hint: only while a session is tracked. */
function AwayBanners() {
  const controller = useController();
  const tracking = useTracking();
  const pendingAway = useAway((s) => s.pendingAway);
  const sleepGapMinutes = useAway((s) => s.sleepGapMinutes);
  const idleMinutes = useAway((s) => s.idleMinutes);
  if (!tracking) return null;

  return (
    <>
      {pendingAway && (
        <div
          class="banner frame-banner"
          role="region"
          aria-label="Away time"
          data-testid="banner-away"
        >
          <p class="banner__text">
            {`You were away for ~${pendingAway.minutes} min, so it’s not counted. Add it back?`}
          </p>
          <div class="banner__actions">
            <button
              type="button"
              class="btn btn--primary btn--small"
              data-testid="away-keep"
              onClick={() => void controller.decideAway(false)}
            >
              Add it back
            </button>
            <button
              type="button"
              class="btn btn--ghost btn--small"
              data-testid="away-discard"
              onClick={() => void controller.decideAway(true)}
            >
              Leave it out
            </button>
          </div>
        </div>
      )}

      {sleepGapMinutes !== null && !pendingAway && (
        <div
          class="banner frame-banner"
          role="region"
          aria-label="Sleep"
          data-testid="banner-sleep"
        >
          <p class="banner__text">
            {`Your computer was asleep for ~${sleepGapMinutes} min — that time isn’t counted.`}
          </p>
          <div class="banner__actions">
            <button
              type="button"
              class="btn btn--primary btn--small"
              data-testid="sleep-keep"
              onClick={() => controller.dismissSleep()}
            >
              Keep tracking
            </button>
            <button
              type="button"
              class="btn btn--ghost btn--small"
              data-testid="sleep-stop"
              onClick={() => void controller.stopAfterSleep()}
            >
              Stop
            </button>
          </div>
        </div>
      )}

      {idleMinutes !== null && !pendingAway && (
        <p class="banner banner--subdued frame-banner" role="status" data-testid="banner-idle">
          {`You appear to be away (~${idleMinutes} min idle).`}
        </p>
      )}
    </>
  );
}

/** Capture warnings, while a session is tracked. */
function Warnings() {
  const tracking = useTracking();
  const monitoringFailed = useHealth((s) => s.monitoringFailed);
  const inputHookOk = useHealth((s) => s.inputHookOk);
  const activityNote = activitySourceText(useHealth((s) => s.activitySource));
  const shotsOk = useHealth((s) => s.shotsOk);
  const shotsReason = useHealth((s) => s.shotsReason);
  if (!tracking) return null;
  return (
    <>
      {monitoringFailed && (
        <p
          class="banner banner--warning frame-banner"
          role="alert"
          data-testid="warning-monitoring"
        >
          {WARNINGS.monitoring}
        </p>
      )}
      {activityNote && !monitoringFailed && (
        <p class="banner banner--subdued frame-banner" role="status" data-testid="notice-activity">
          {activityNote}
        </p>
      )}
      {!inputHookOk && !activityNote && !monitoringFailed && (
        <p class="banner banner--warning frame-banner" role="alert" data-testid="warning-input">
          {WARNINGS.inputHook}
        </p>
      )}
      {!shotsOk && (
        <p class="banner banner--warning frame-banner" role="alert" data-testid="warning-shots">
          {shotsReason || WARNINGS.screenshots}
        </p>
      )}
    </>
  );
}

function ToastLine() {
  const toast = useHealth((s) => s.toast);
  if (!toast) return null;
  return (
    <div class="toast" role="status" key={toast.serial} data-testid="toast">
      {toast.text}
    </div>
  );
}

function Note() {
  const noteOpen = useNotes((s) => s.noteOpen);
  return noteOpen ? <NoteDialog /> : null;
}

export function Banners() {
  return (
    <>
      <CloseDialog />
      <UnfinishedBanner />
      <AwayBanners />
      <Warnings />
      <ToastLine />
      <Note />
    </>
  );
}
