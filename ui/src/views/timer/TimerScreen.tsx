/**
 * The widget's timer: the progress ring with the start and stop button, the tracking chip, the
 * week's and the session's figures, the project search, the error line, the project list and
 * the sync badge.
 *
 * Each piece reads only the state it shows. Those that show time (the ring, the figures, the
 * tracked row's clock and the pulse) draw again every second while tracking; the rest only when
 * what they show changes.
 */
import type { ComponentChildren } from 'preact';
import { useMemo, useState } from 'preact/hooks';
import { formatClock, formatDuration } from '../../lib/format';
import { shallowEqual } from '../../timer/store';
import { syncBadge, unsavedText } from '../../timer/syncStatus';
import { dayFraction, projectRows, workedTotals } from '../../timer/totals';
import { MovingText } from './MovingText';
import {
  useClock,
  useController,
  useHealth,
  useSession,
  useTracking,
  useWorkedTotals,
} from './context';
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
  const sync = useHealth((s) => s.sync);
  if (!sync) return null;
  const badge = syncBadge(sync);
  // Tracked time that no disk took, or screenshots let go meanwhile, are said in words too: a
  // tooltip alone is easily missed.
  const unsaved = unsavedText(sync);
  return (
    <>
      <div
        class={`sync-badge ${badge.cls}`}
        data-testid="sync-badge"
        title={badge.tooltip}
        role="status"
      >
        <span class="sync-badge__dot" aria-hidden="true" />
        {badge.label}
      </div>
      {unsaved && (
        <p class="banner banner--warning" role="status" data-testid="sync-note">
          {unsaved}
        </p>
      )}
    </>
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

/** The pulse's current step; draws again only when the step changes. */
function useBeat(): string {
  return useClock((s) => pulseBeat(s.elapsed));
}

/**
 * The day's ring: its arc follows the day's worked time. Its centre comes as children made by the
 * screen, so the arc's second does not draw the status and the button again.
 */
function DayRing({ children }: { children: ComponentChildren }) {
  const tracking = useTracking();
  const dayTarget = useSession((s) => s.dayTarget);
  const { workedToday } = useWorkedTotals();
  return (
    <ProgressRing fraction={dayFraction(workedToday, dayTarget)} tracking={tracking}>
      {children}
    </ProgressRing>
  );
}

function RingStatus() {
  const tracking = useTracking();
  return (
    <p class="ring__status" data-testid="timer-status">
      <span class="status-dot" aria-hidden="true" />
      {tracking ? 'Tracking' : 'Not tracking'}
    </p>
  );
}

/** The day's worked time in the ring's centre. */
function DayClock() {
  const { workedToday } = useWorkedTotals();
  return (
    <p class="ring__clock time-figure" data-testid="worked-today">
      <MovingText text={formatClock(workedToday)} />
    </p>
  );
}

/** Stops the tracked session, or starts the selected project. */
function RingButton() {
  const controller = useController();
  const tracking = useTracking();
  const toggle = () => {
    if (controller.activeSession()) void controller.stopSession();
    else void controller.startSession();
  };
  return (
    <button
      type="button"
      class={`ring__button${tracking ? ' is-stop' : ''}`}
      aria-label={tracking ? 'Stop tracking' : 'Start tracking'}
      data-testid="timer-toggle"
      onClick={toggle}
    >
      {tracking ? <StopIcon /> : <PlayIcon />}
    </button>
  );
}

function PulseDot() {
  return <span class={`pulse-dot ${useBeat()}`} aria-hidden="true" />;
}

function TrackingChip() {
  const shotCount = useHealth((s) => s.shotCount);
  return (
    <p class="tracking-chip" data-testid="tracking-chip">
      <PulseDot />
      {' Tracking · screenshots on'}
      {shotCount > 0 ? ` · ${shotCount} this session` : ''}
    </p>
  );
}

/** "This week" and "This session". */
function Figures() {
  const tracking = useTracking();
  const elapsed = useClock((s) => s.elapsed);
  const { workedWeek } = useWorkedTotals();
  return (
    <dl class="figures">
      <div class="figures__item">
        <dt>This week</dt>
        <dd class="time-figure" data-testid="this-week">
          <MovingText text={formatClock(workedWeek)} />
        </dd>
      </div>
      <div class="figures__item">
        <dt>This session</dt>
        <dd class="time-figure" data-testid="this-session">
          <MovingText text={tracking ? formatClock(elapsed) : '—'} />
        </dd>
      </div>
    </dl>
  );
}

function ErrorLine() {
  const errorText = useSession((s) => s.errorText);
  if (!errorText) return null;
  return (
    <p class="error-line timer__error" role="alert" data-testid="timer-error">
      {errorText}
    </p>
  );
}

/** The tracked row's sign, which pulses with the clock. */
function ActiveRowSign() {
  return (
    <span class={`project-row__sign ${useBeat()}`} aria-hidden="true">
      ■
    </span>
  );
}

/** The tracked row's time: today's other sessions of the project and the running one. */
function ActiveRowTime({ todaySecs }: { todaySecs: number }) {
  const elapsed = useClock((s) => s.elapsed);
  // Kept out of the row's name: a screen reader repeats the focused row's name whenever it
  // changes, and this figure changes every second. "This session" says the time instead.
  return (
    <span class="project-row__time time-figure" data-testid="project-time" aria-hidden="true">
      <MovingText text={formatClock(todaySecs + elapsed)} />
    </span>
  );
}

/**
 * The project list. Its order and the other rows' times depend on the records, not on the
 * running clock, so the list is worked out again only when the records (or the minute) change.
 */
function ProjectList({ search }: { search: string }) {
  const controller = useController();
  const { projects, serviceWeek, localSessions, activeSession } = useSession(
    (s) => ({
      projects: s.projects,
      serviceWeek: s.serviceWeek,
      localSessions: s.localSessions,
      activeSession: s.activeSession,
    }),
    shallowEqual,
  );
  const minute = useClock((s) => s.minute);
  const rows = useMemo(() => {
    const now = Date.now();
    // The running session is left out of `today`, so its clock does not enter here.
    const { today, dayStart } = workedTotals(
      { serviceWeek, localSessions, activeSession, elapsed: 0, awaySpans: [] },
      now,
    );
    return projectRows(projects, search, activeSession, today, dayStart, now);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the minute moves the day's figures on
  }, [projects, serviceWeek, localSessions, activeSession, search, minute]);

  if (rows.length === 0) {
    return (
      <p class="projects-empty" data-testid="no-projects">
        No projects
      </p>
    );
  }
  return (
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
            {row.active ? (
              <ActiveRowSign />
            ) : (
              <span class="project-row__sign" aria-hidden="true">
                ▶
              </span>
            )}
            <span class="project-row__name">{row.project.name}</span>
            {row.active ? (
              <ActiveRowTime todaySecs={row.todaySecs} />
            ) : (
              <span class="project-row__time" data-testid="project-time">
                {formatDuration(row.todaySecs)}
              </span>
            )}
          </button>
        </li>
      ))}
    </ul>
  );
}

export function TimerScreen() {
  const tracking = useTracking();
  const [search, setSearch] = useState('');

  return (
    <div class="timer" data-testid="timer">
      <DayRing>
        <RingStatus />
        <DayClock />
        <RingButton />
      </DayRing>

      {tracking && <TrackingChip />}

      <Figures />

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

      <ErrorLine />

      <ProjectList search={search} />

      <SyncBadge />
    </div>
  );
}
