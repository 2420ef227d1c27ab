/**
 * Everything the timer shows above the panes, in this order, each under its own condition: the
 * close dialog, an unfinished session, the away decision, the sleep notice, the idle hint, the
 * capture warnings, the toast and the note dialog.
 */
import { formatDuration, formatShortDate, formatTime } from '../../lib/format';
import { sessionWorked } from '../../lib/sessions';
import type { Session } from '../../service/types';
import { CloseDialog } from './CloseDialog';
import { useTimer } from './context';
import { NoteDialog } from './NoteDialog';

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

export function Banners() {
  const { controller, state } = useTimer();
  const active = state.activeSession !== null;
  const awayPending = state.pendingAway !== null;

  return (
    <>
      <CloseDialog />

      {state.unfinishedSession && !active && (
        <div
          class="banner frame-banner"
          role="region"
          aria-label="Unfinished session"
          data-testid="banner-unfinished"
        >
          <p class="banner__text">{unfinishedText(state.unfinishedSession)}</p>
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
      )}

      {state.pendingAway && active && (
        <div
          class="banner frame-banner"
          role="region"
          aria-label="Away time"
          data-testid="banner-away"
        >
          <p class="banner__text">
            {`You were away for ~${state.pendingAway.minutes} min, so it’s not counted. Add it back?`}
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

      {state.sleepGapMinutes !== null && active && !awayPending && (
        <div
          class="banner frame-banner"
          role="region"
          aria-label="Sleep"
          data-testid="banner-sleep"
        >
          <p class="banner__text">
            {`Your computer was asleep for ~${state.sleepGapMinutes} min — that time isn’t counted.`}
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

      {state.idleMinutes !== null && active && !awayPending && (
        <p class="banner banner--subdued frame-banner" role="status" data-testid="banner-idle">
          {`You appear to be away (~${state.idleMinutes} min idle).`}
        </p>
      )}

      {active && state.monitoringFailed && (
        <p
          class="banner banner--warning frame-banner"
          role="alert"
          data-testid="warning-monitoring"
        >
          {WARNINGS.monitoring}
        </p>
      )}
      {active && !state.inputHookOk && !state.monitoringFailed && (
        <p class="banner banner--warning frame-banner" role="alert" data-testid="warning-input">
          {WARNINGS.inputHook}
        </p>
      )}
      {active && !state.shotsOk && (
        <p class="banner banner--warning frame-banner" role="alert" data-testid="warning-shots">
          {state.shotsReason || WARNINGS.screenshots}
        </p>
      )}

      {state.toast && (
        <div class="toast" role="status" key={state.toast.serial} data-testid="toast">
          {state.toast.text}
        </div>
      )}

      {state.noteOpen && <NoteDialog />}
    </>
  );
}
