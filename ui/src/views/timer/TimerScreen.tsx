/**
 * The widget's timer: the progress ring with the start and stop button, the tracking chip, the
 * week's and the session's figures, the project search, the error line, the project list and
 * the sync badge.
 */
import { useState } from 'preact/hooks';
import { formatClock, formatDuration } from '../../lib/format';
import { syncBadge } from '../../timer/syncStatus';
import { dayFraction, projectRows, workedTotals } from '../../timer/totals';
import { useTimer } from './context';
import { ProgressRing } from './ProgressRing';

function PlayIcon() {
  return (
    <svg viewBox="0 0 24 24" width="30" height="30" aria-hidden="true" focusable="false">
      <path d="M8 5.5v13a1 1 0 0 0 1.5.86l10.4-6.5a1 1 0 0 0 0-1.72L9.5 4.64A1 1 0 0 0 8 5.5z" />
    </svg>
  );
}

function StopIcon() {
  return (
    <svg viewBox="0 0 24 24" width="28" height="28" aria-hidden="true" focusable="false">
      <rect x="6" y="6" width="12" height="12" rx="2.5" />
    </svg>
  );
}

function SyncBadge() {
  const { sync } = useTimer().state;
  if (!sync) return null;
  const badge = syncBadge(sync);
  return (
    <div
      class={`sync-badge ${badge.cls}`}
      data-testid="sync-badge"
      title={badge.tooltip}
      role="status"
    >
      <span class="sync-badge__dot" aria-hidden="true" />
      {badge.label}
    </div>
  );
}

/**
 * The tracking pulse's step for the elapsed seconds: four steps, one per second. The pulse moves
 * with the session clock, so it changes in the same repaint as the clock's digits; a pulse of its
 * own (a CSS animation) repaints the window many times a second all day long, which costs a large
 * share of a core wherever the page is drawn without a graphics card.
 */
export function pulseBeat(elapsed: number): string {
  return `is-beat-${Math.floor(Math.max(elapsed, 0)) % 4}`;
}

export function TimerScreen() {
  const { controller, state } = useTimer();
  const [search, setSearch] = useState('');
  const now = Date.now();
  const active = state.activeSession;
  const totals = workedTotals(state, now);
  const rows = projectRows(state.projects, search, active, totals.today, totals.dayStart, now);
  const fraction = dayFraction(totals.workedToday, state.dayTarget);
  const beat = pulseBeat(state.elapsed);

  const toggle = () => {
    if (active) void controller.stopSession();
    else void controller.startSession();
  };

  return (
    <div class="timer" data-testid="timer">
      <ProgressRing fraction={fraction} tracking={active !== null}>
        <p class="ring__status" data-testid="timer-status">
          <span class="status-dot" aria-hidden="true" />
          {active ? 'Tracking' : 'Not tracking'}
        </p>
        <p class="ring__clock" data-testid="worked-today">
          {formatClock(totals.workedToday)}
        </p>
        <button
          type="button"
          class={`ring__button${active ? ' is-stop' : ''}`}
          aria-label={active ? 'Stop tracking' : 'Start tracking'}
          data-testid="timer-toggle"
          onClick={toggle}
        >
          {active ? <StopIcon /> : <PlayIcon />}
        </button>
      </ProgressRing>

      {active && (
        <p class="tracking-chip" data-testid="tracking-chip">
          <span class={`pulse-dot ${beat}`} aria-hidden="true" />
          {' Tracking · screenshots on'}
          {state.shotCount > 0 ? ` · ${state.shotCount} this session` : ''}
        </p>
      )}

      <dl class="figures">
        <div class="figures__item">
          <dt>This week</dt>
          <dd data-testid="this-week">{formatClock(totals.workedWeek)}</dd>
        </div>
        <div class="figures__item">
          <dt>This session</dt>
          <dd data-testid="this-session">{active ? formatClock(state.elapsed) : '—'}</dd>
        </div>
      </dl>

      <label class="search">
        <span class="search__sign" aria-hidden="true">
          ⌕
        </span>
        <input
          type="search"
          class="search__input"
          placeholder="Search projects"
          aria-label="Search projects"
          data-testid="project-search"
          value={search}
          onInput={(e) => setSearch(e.currentTarget.value)}
        />
      </label>

      {state.errorText && (
        <p class="error-line timer__error" role="alert" data-testid="timer-error">
          {state.errorText}
        </p>
      )}

      {rows.length === 0 ? (
        <p class="projects-empty" data-testid="no-projects">
          No projects
        </p>
      ) : (
        <ul class="projects" data-testid="project-list">
          {rows.map((row) => (
            <li key={row.project.id}>
              <button
                type="button"
                class={`project-row${row.active ? ' is-active' : ''}`}
                data-testid="project-row"
                data-project-id={row.project.id}
                aria-pressed={row.active}
                onClick={() =>
                  row.active
                    ? void controller.stopSession()
                    : void controller.startSession(row.project.id)
                }
              >
                <span class={`project-row__sign${row.active ? ` ${beat}` : ''}`} aria-hidden="true">
                  {row.active ? '■' : '▶'}
                </span>
                <span class="project-row__name">{row.project.name}</span>
                <span class="project-row__time" data-testid="project-time">
                  {row.active
                    ? formatClock(row.todaySecs + state.elapsed)
                    : formatDuration(row.todaySecs)}
                </span>
              </button>
            </li>
          ))}
        </ul>
      )}

      <SyncBadge />
    </div>
  );
}
