/**
 * The Timesheets tab: the member's entries of a range day by day, with a timeline per day and the
 * figures of the range, a view of what awaits review, and the way to ask for missed time.
 */
import { useContext, useEffect, useMemo, useState } from 'preact/hooks';
import { RangePicker, rangeSpan, type RangeValue } from '../../components/controls';
import { formatDuration, formatShortDate, formatTime, isoTime } from '../../lib/format';
import { useLatest } from '../../lib/hooks';
import {
  isLiveSession,
  mergeSessions,
  sessionEnd,
  sessionWorked,
  weekStart,
  workedWithin,
} from '../../lib/sessions';
import {
  sheetDays,
  sheetTotals,
  shownEntries,
  TIMELINE_FROM,
  TIMELINE_TICKS,
  TIMELINE_TO,
  timelineSegment,
  typeLabel,
  withAdded,
  type SheetDay,
  type SheetMode,
} from '../../lib/timesheet';
import { listSessions } from '../../service/api';
import type { Session } from '../../service/types';
import { isAdmin } from '../../state/settings';
import { joinRest } from '../../timer/rest';
import { rangeProblem, rangeRefusal } from '../rangeErrors';
import { TimerContext } from '../timer/context';
import { RequestTimeDialog } from './RequestTimeDialog';

const MODES: readonly { mode: SheetMode; label: string }[] = [
  { mode: 'edit', label: 'View & edit' },
  { mode: 'approvals', label: 'Approvals' },
];

interface Props {
  /** The main frame's entries of the current week. */
  week: readonly Session[];
  /** Called after the dialog added an entry, so the frame's own figures catch up. */
  onEntryAdded?: (entry: Session) => void;
}

export function TimesheetsView({ week, onEntryAdded }: Props) {
  const [mode, setMode] = useState<SheetMode>('edit');
  const [range, setRange] = useState<RangeValue>({ key: 'week', from: null, to: null });
  // Which range the list belongs to (key and days), so that a list is never shown for another.
  const rangeId = `${range.key}|${range.from ?? ''}|${range.to ?? ''}`;
  const [loaded, setLoaded] = useState<{ range: string; list: readonly Session[] }>({
    range: rangeId,
    list: week,
  });
  // The service's refusal of a range, shown in place of an empty one.
  const [refused, setRefused] = useState<{ range: string; text: string } | null>(null);
  const [dialogOpen, setDialogOpen] = useState(false);
  const admin = isAdmin();
  const dialogOpenRef = useLatest(dialogOpen);
  // A request being written lives only here: the page does not rest under it.
  useEffect(() => joinRest({ canRest: () => !dialogOpenRef.current }), [dialogOpenRef]);

  useEffect(() => {
    const id = rangeId;
    if (range.key === 'week') {
      setLoaded({ range: id, list: week });
      return;
    }
    const span = rangeSpan(range);
    if (rangeProblem(span) !== null) {
      setLoaded({ range: id, list: [] });
      return;
    }
    let current = true;
    void listSessions(isoTime(span.from), isoTime(span.to))
      .then((answer) => (Array.isArray(answer) ? answer : []))
      .catch((reason: unknown) => {
        const text = rangeRefusal(reason);
        if (current && text !== null) setRefused({ range: id, text });
        return [] as Session[];
      })
      .then((answer) => {
        if (current) setLoaded({ range: id, list: answer });
      });
    return () => {
      current = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the range's parts are its identity; the week list stands for the frame's data
  }, [rangeId, week]);

  const now = Date.now();
  const span = rangeSpan(range, now);
  // The frame's week is at hand at once; another range's list exists once it has loaded.
  const list = loaded.range === rangeId ? loaded.list : range.key === 'week' ? week : null;
  const shown = shownEntries(list ?? [], mode, span.from.getTime(), span.to.getTime(), now);
  const totals = sheetTotals(shown, now);
  const days = sheetDays(shown, now);
  const problem =
    (range.key === 'week' ? null : rangeProblem(span)) ??
    (refused?.range === rangeId ? refused.text : null);
  const loading = problem === null && list === null;
  // Figures of a range that could not be shown would read as an empty one, and those of the
  // previous range as this one's.
  const shownFigure = (text: string) => (problem !== null ? '—' : loading ? '…' : text);

  return (
    <section class="dash-view timesheets" data-testid="view-timesheets">
      <header class="timesheets__head">
        <div>
          <h2 class="dash-view__title">Timesheets</h2>
          <p class="timesheets__range" data-testid="timesheets-range">
            {formatShortDate(span.from)} – {formatShortDate(span.to)} ·{' '}
            {shownFigure(formatDuration(totals.total))} total
          </p>
        </div>
        <div class="timesheets__actions">
          <div class="segmented" role="tablist" aria-label="Timesheet view">
            {MODES.map(({ mode: m, label }) => (
              <button
                type="button"
                key={m}
                role="tab"
                aria-selected={mode === m}
                class={`segmented__item${mode === m ? ' is-current' : ''}`}
                data-testid={`timesheets-mode-${m}`}
                onClick={() => setMode(m)}
              >
                {label}
              </button>
            ))}
          </div>
          <button
            type="button"
            class="btn btn--primary"
            data-testid="timesheets-request"
            onClick={() => setDialogOpen(true)}
          >
            {admin ? 'Add time' : 'Request time'}
          </button>
        </div>
      </header>

      <RangePicker value={range} onChange={setRange} />

      <div class="timesheets__figures">
        <Figure
          label="Total"
          value={shownFigure(formatDuration(totals.total))}
          testId="timesheets-total"
        />
        <Figure
          label="Tracked"
          value={shownFigure(formatDuration(totals.tracked))}
          testId="timesheets-tracked"
        />
        <Figure
          label="Manual"
          value={shownFigure(totals.manual > 0 ? formatDuration(totals.manual) : '—')}
          testId="timesheets-manual"
        />
        <Figure
          label="Entries"
          value={shownFigure(String(totals.entries))}
          testId="timesheets-entries"
        />
      </div>

      {problem !== null ? (
        <p class="error-line timesheets__note" role="alert" data-testid="timesheets-error">
          {problem}
        </p>
      ) : loading ? (
        <p class="timesheets__note" data-testid="timesheets-loading">
          Loading…
        </p>
      ) : days.length === 0 ? (
        <p class="timesheets__note" data-testid="timesheets-empty">
          {mode === 'approvals'
            ? 'Nothing awaiting review in this range.'
            : 'No time tracked in this range.'}
        </p>
      ) : (
        days.map((day) => <Day key={day.day} day={day} now={now} />)
      )}

      {dialogOpen && (
        <RequestTimeDialog
          admin={admin}
          onClose={() => setDialogOpen(false)}
          onAdded={(entry) => {
            setLoaded((l) => ({ ...l, list: withAdded(l.list, entry) }));
            onEntryAdded?.(entry);
          }}
        />
      )}
    </section>
  );
}

function Figure({ label, value, testId }: { label: string; value: string; testId: string }) {
  return (
    <div class="timesheets__figure">
      <span class="timesheets__figure-label">{label}</span>
      <strong class="timesheets__figure-value" data-testid={testId}>
        {value}
      </strong>
    </div>
  );
}

const dayHead = (day: number) =>
  new Date(day).toLocaleDateString(undefined, {
    weekday: 'long',
    month: 'short',
    day: 'numeric',
  });

function Day({ day, now }: { day: SheetDay; now: number }) {
  return (
    <article class="sheet-day" data-testid="sheet-day">
      <header class="sheet-day__head">
        <h3 class="sheet-day__date">{dayHead(day.day)}</h3>
        <span class="sheet-day__sum">{formatDuration(day.worked)}</span>
      </header>
      <Timeline entries={day.entries} now={now} />
      <table class="sheet-table">
        <thead>
          <tr>
            <th scope="col">Project · Task</th>
            <th scope="col">Type</th>
            <th scope="col">Time</th>
            <th scope="col" class="sheet-table__num">
              Duration
            </th>
          </tr>
        </thead>
        <tbody>
          {day.entries.map((s) => (
            <Row key={s.id} s={s} now={now} />
          ))}
        </tbody>
      </table>
    </article>
  );
}

const TIMELINE_SPAN = TIMELINE_TO - TIMELINE_FROM;

function Timeline({ entries, now }: { entries: Session[]; now: number }) {
  return (
    <div class="sheet-timeline" aria-hidden="true">
      <div class="sheet-timeline__bar" data-testid="sheet-timeline">
        {entries.map((s) => {
          const seg = timelineSegment(s, now);
          return (
            <span
              key={s.id}
              class={`sheet-timeline__seg${s.isManual ? ' is-manual' : ''}`}
              style={{ left: `${seg.left}%`, width: `${seg.width}%` }}
              title={`${formatTime(s.startedAt)}–${formatTime(sessionEnd(s, now))}`}
            />
          );
        })}
      </div>
      <div class="sheet-timeline__ticks">
        {TIMELINE_TICKS.map(({ hour, label }) => (
          <span
            key={hour}
            class="sheet-timeline__tick"
            style={{ left: `${((hour - TIMELINE_FROM) / TIMELINE_SPAN) * 100}%` }}
          >
            {label}
          </span>
        ))}
      </div>
    </div>
  );
}

/** "09:00–10:30", "09:00 · running", or where an unfinished session was last seen. */
export function entryTimeText(s: Session, now: number): string {
  const start = formatTime(s.startedAt);
  if (s.endedAt) return `${start}–${formatTime(s.endedAt)}`;
  if (isLiveSession(s)) return `${start} · running`;
  return `${start}–${formatTime(sessionEnd(s, now))} · unfinished`;
}

function Row({ s, now }: { s: Session; now: number }) {
  const type = typeLabel(s);
  return (
    <tr data-testid="sheet-row" data-entry={s.id}>
      <td>
        {s.project?.name || 'Unknown project'}
        {s.project?.clientTag && <em class="sheet-table__tag"> · {s.project.clientTag}</em>}
        {s.task?.title && ` — ${s.task.title}`}
      </td>
      <td>
        <span class={`type-badge type-badge--${type.tone}`} data-testid="sheet-type">
          {type.label}
        </span>
      </td>
      <td class="sheet-table__time">{entryTimeText(s, now)}</td>
      <td class="sheet-table__num">{formatDuration(sessionWorked(s, now))}</td>
    </tr>
  );
}

/**
 * The tab inside the main frame: the frame's week list (its service records with this device's
 * stopped sessions) feeds the "This week" range.
 */
export function TimesheetsTab() {
  // A frame without the timer (as some of its own tests draw it) simply has no week list.
  const timer = useContext(TimerContext);
  const serviceWeek = timer?.state.serviceWeek ?? NO_SESSIONS;
  const localSessions = timer?.state.localSessions ?? NO_SESSIONS;
  const week = useMemo(() => {
    const now = Date.now();
    const from = weekStart(now).getTime();
    return mergeSessions(serviceWeek, localSessions, now).filter(
      (s) => workedWithin(s, from, now, now) > 0,
    );
  }, [serviceWeek, localSessions]);
  return (
    <TimesheetsView
      week={week}
      // The frame's week and the timer's totals include the new entry once it is reloaded.
      onEntryAdded={() => void timer?.controller.refreshMain()}
    />
  );
}

const NO_SESSIONS: readonly Session[] = [];
