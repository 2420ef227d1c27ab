/**
 * The widget's footer buttons: refresh with the time of the last update, the note button while a
 * session runs, the update check and the reminders panel. (The expand button follows them.)
 */
import { useState } from 'preact/hooks';
import type { Reminders } from '../../state/settings';
import { DownloadIcon } from '../../components/icons';
import { useController, useHealth, useNotes, useSession, useTracking } from './context';
import { StartAtLogin } from './StartAtLogin';

export const REMINDER_LABELS: readonly [keyof Reminders, string][] = [
  ['idle', 'Notify when I go idle while tracking'],
  ['notTracking', 'Remind me if I’m not tracking (work hours)'],
  ['screenshots', 'Notify me when a screenshot is taken'],
  ['timer', 'Notify me when the timer starts or stops'],
  ['sync', 'Notify me about sync / connection problems'],
  ['updates', 'Notify me when an update is available'],
];

function RemindersPanel() {
  const controller = useController();
  const reminders = useNotes((s) => s.reminders);
  return (
    <section
      class="reminders"
      id="reminders-panel"
      data-testid="reminders-panel"
      aria-labelledby="reminders-title"
    >
      <h2 id="reminders-title" class="reminders__title">
        Reminders
      </h2>
      {REMINDER_LABELS.map(([key, label]) => (
        <label key={key} class="reminders__item">
          <input
            type="checkbox"
            data-testid={`reminder-${key}`}
            checked={reminders[key]}
            onChange={(e) => controller.setReminder(key, e.currentTarget.checked)}
          />
          <span>{label}</span>
        </label>
      ))}
      <StartAtLogin />
    </section>
  );
}

export function TimerFooter() {
  const controller = useController();
  const [remindersOpen, setRemindersOpen] = useState(false);
  const checking = useHealth((s) => s.checkingUpdates);
  const lastUpdated = useSession((s) => s.lastUpdated);
  const tracking = useTracking();

  return (
    <div class="timer-foot">
      {remindersOpen && <RemindersPanel />}
      <button
        type="button"
        class="timer-foot__refresh"
        data-testid="refresh"
        onClick={() => void controller.refreshMain()}
      >
        <span aria-hidden="true">↻</span> {lastUpdated ? `Updated ${lastUpdated}` : 'Refresh'}
      </button>
      <span class="timer-foot__spacer" />
      {tracking && (
        <button
          type="button"
          class="icon-btn"
          title="Add a note"
          aria-label="Add a note"
          data-testid="note-open"
          onClick={() => controller.openNote()}
        >
          <span aria-hidden="true">✎</span>
        </button>
      )}
      <button
        type="button"
        class="icon-btn"
        title={checking ? 'Checking for updates…' : 'Check for updates'}
        aria-label={checking ? 'Checking for updates' : 'Check for updates'}
        data-testid="check-updates"
        disabled={checking}
        onClick={() => void controller.checkUpdatesManually()}
      >
        <DownloadIcon />
      </button>
      <button
        type="button"
        class={`icon-btn${remindersOpen ? ' is-on' : ''}`}
        title="Reminders"
        aria-label="Reminders"
        aria-expanded={remindersOpen}
        aria-controls="reminders-panel"
        data-testid="reminders-toggle"
        onClick={() => setRemindersOpen((open) => !open)}
      >
        <span aria-hidden="true">⚙</span>
      </button>
    </div>
  );
}
