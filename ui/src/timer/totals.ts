/**
 * The timer's figures: worked time today and this week, and the project list with its order and
 * clocks. Pure functions of the main frame's state and the current time, recomputed on every
 * render so that they move on with the clock.
 */
import {
  countsAsWorked,
  dayStart,
  mergeSessions,
  parseTime,
  weekStart,
  workedWithin,
} from '../lib/sessions';
import type { Project, Session } from '../service/types';

/** An away span of the active session that is not counted. Times in ms, length in seconds. */
export interface AwaySpan {
  from: number;
  to: number;
  secs: number;
}

/**
 * Seconds of the active session that fall after `boundary`. The core's elapsed value already
 * has the away spans taken out; adding them back gives the gross time since the start, from which
 * the part before the boundary and the away time after it are removed.
 */
export function activeShare(
  active: Session | null,
  elapsed: number,
  awaySpans: readonly AwaySpan[],
  boundary: number,
  now: number,
): number {
  if (!active) return 0;
  let share = elapsed;
  for (const span of awaySpans) share += span.secs;
  const start = parseTime(active.startedAt);
  if (Number.isFinite(start) && boundary > start) share -= (boundary - start) / 1000;
  for (const span of awaySpans) {
    const overlap = (Math.min(span.to, now) - Math.max(span.from, boundary)) / 1000;
    if (overlap > 0) share -= overlap;
  }
  return Math.max(0, share);
}

export interface TotalsInput {
  serviceWeek: readonly Session[];
  localSessions: readonly Session[];
  activeSession: Session | null;
  elapsed: number;
  awaySpans: readonly AwaySpan[];
}

export interface Totals {
  workedToday: number;
  workedWeek: number;
  /** Today's records other than the active session. */
  today: Session[];
  dayStart: number;
}

export function workedTotals(input: TotalsInput, now: number = Date.now()): Totals {
  const day = dayStart(now).getTime();
  const week = weekStart(now).getTime();
  const activeId = input.activeSession?.id;
  // Requests that are pending or refused are not worked time (see `countsAsWorked`).
  const thisWeek = mergeSessions(input.serviceWeek, input.localSessions, now).filter(
    (s) => countsAsWorked(s) && workedWithin(s, week, now, now) > 0,
  );
  const others = thisWeek.filter((s) => s.id !== activeId);
  const today = others.filter((s) => workedWithin(s, day, now, now) > 0);
  const share = (boundary: number) =>
    activeShare(input.activeSession, input.elapsed, input.awaySpans, boundary, now);
  let workedToday = share(day);
  for (const s of others) workedToday += workedWithin(s, day, now, now);
  let workedWeek = share(week);
  for (const s of others) workedWeek += workedWithin(s, week, now, now);
  return { workedToday, workedWeek, today, dayStart: day };
}

export interface ProjectRow {
  project: Project;
  /** Today's seconds of the project's other sessions. */
  todaySecs: number;
  active: boolean;
}

/**
 * The open projects whose name contains the search text (letter case ignored): the active
 * session's project first, then by today's time, most first; ties keep the service's order.
 */
export function projectRows(
  projects: readonly Project[],
  search: string,
  activeSession: Session | null,
  today: readonly Session[],
  dayStartMs: number,
  now: number = Date.now(),
): ProjectRow[] {
  const needle = search.toLowerCase();
  const rows = projects
    .filter(
      (p) =>
        !p.archivedAt &&
        String(p.name ?? '')
          .toLowerCase()
          .includes(needle),
    )
    .map((project, index) => {
      let todaySecs = 0;
      for (const s of today) {
        if (s.projectId === project.id) todaySecs += workedWithin(s, dayStartMs, now, now);
      }
      return { project, todaySecs, active: activeSession?.projectId === project.id, index };
    });
  rows.sort(
    (a, b) => Number(b.active) - Number(a.active) || b.todaySecs - a.todaySecs || a.index - b.index,
  );
  return rows.map(({ project, todaySecs, active }) => ({ project, todaySecs, active }));
}

/** The ring's fraction of the day's target, 0 to 1. */
export function dayFraction(workedToday: number, dayTarget: number): number {
  const fraction = workedToday / dayTarget;
  if (Number.isNaN(fraction)) return 0;
  return Math.min(1, Math.max(0, fraction));
}
