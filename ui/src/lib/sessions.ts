/**
 * Session arithmetic shared by the timer, the dashboard views and the timesheets. Times are
 * milliseconds or Dates; durations are seconds (not rounded).
 */
import type { Session } from '../service/types';

export const DAY_MS = 86_400_000;

export type TimeLike = Date | number;

function ms(t: TimeLike): number {
  return typeof t === 'number' ? t : t.getTime();
}

/** Milliseconds of an ISO time text, or NaN when it is missing or not a time. */
export function parseTime(text: string | null | undefined): number {
  if (typeof text !== 'string' || text === '') return Number.NaN;
  return Date.parse(text);
}

/**
 * The local midnight `days` calendar days after the one of `t`: the one place the page finds where
 * a local day begins. It moves by calendar days (not by 24 h), so daylight-saving changes on the
 * way do not move the hour; and it moves first and sets the hour last, so a day on which the clock
 * skips midnight (it begins at 01:00 there) passes its 01:00 on to no other day.
 */
export function addDays(t: TimeLike, days: number): Date {
  const d = new Date(ms(t));
  d.setDate(d.getDate() + days);
  d.setHours(0, 0, 0, 0);
  return d;
}

/** The first moment of the local day of `now`: 00:00:00.000, or later where midnight is skipped. */
export function dayStart(now: TimeLike = Date.now()): Date {
  return addDays(now, 0);
}

/** The start of the Monday of the week of `now`; weeks begin on Monday. */
export function weekStart(now: TimeLike = Date.now()): Date {
  const t = ms(now);
  return addDays(t, -((new Date(t).getDay() + 6) % 7));
}

/** The end that counts: `effectiveEndAt`, else `endedAt`, else now. */
export function sessionEnd(s: Session, now: TimeLike = Date.now()): Date {
  if (s.effectiveEndAt) return new Date(parseTime(s.effectiveEndAt));
  if (s.endedAt) return new Date(parseTime(s.endedAt));
  return new Date(ms(now));
}

/** Seconds from the start to `sessionEnd`; negative when the end lies before the start. */
export function sessionSpan(s: Session, now: TimeLike = Date.now()): number {
  return (sessionEnd(s, now).getTime() - parseTime(s.startedAt)) / 1000;
}

/** The service's worked seconds when it gave them, else the span; never below 0. */
export function sessionWorked(s: Session, now: TimeLike = Date.now()): number {
  if (typeof s.workedSeconds === 'number' && Number.isFinite(s.workedSeconds)) {
    return Math.max(0, s.workedSeconds);
  }
  const span = sessionSpan(s, now);
  return Number.isFinite(span) ? Math.max(0, span) : 0;
}

/**
 * Whether an entry counts as worked time. A manual entry counts once an admin approved it (or when
 * it predates approvals); one awaiting a decision or refused counts nowhere, as in the service's
 * reports, so that figures shown beside the service's totals add up to them.
 */
export function countsAsWorked(s: Session): boolean {
  if (!s.isManual) return true;
  return (
    s.approvalState === undefined || s.approvalState === null || s.approvalState === 'approved'
  );
}

/** Still running: not ended and not given up by the service. */
export function isLiveSession(s: Session): boolean {
  return !s.endedAt && !s.abandoned;
}

/** Seconds of `s` that count inside [from, to]: the overlap less its idle spans. */
export function workedWithin(
  s: Session,
  from: TimeLike,
  to: TimeLike,
  now: TimeLike = Date.now(),
): number {
  const start = parseTime(s.startedAt);
  const end = sessionEnd(s, now).getTime();
  if (Number.isNaN(start) || Number.isNaN(end)) return 0;
  const a = Math.max(start, ms(from));
  const b = Math.min(end, ms(to));
  const span = (b - a) / 1000;
  if (!(span > 0)) return 0;
  let idle = 0;
  for (const gap of s.idleSpans ?? []) {
    const gapFrom = parseTime(gap?.from);
    const gapTo = parseTime(gap?.to);
    if (Number.isNaN(gapFrom) || Number.isNaN(gapTo)) continue;
    const overlap = (Math.min(gapTo, b) - Math.max(gapFrom, a)) / 1000;
    if (overlap > 0) idle += overlap;
  }
  return Math.max(0, span - idle);
}

/**
 * One list from the service's records and this device's cached ones. A local record wins when it
 * knows the session was stopped and the service does not yet, or when the service's record is
 * inconsistent (ends before it starts) and the local one is not. Order: ids as first seen, local
 * ones first.
 */
export function mergeSessions(
  service: readonly Session[],
  local: readonly Session[],
  now: TimeLike = Date.now(),
): Session[] {
  const byId = new Map<string, Session>();
  for (const record of local) {
    if (record && typeof record.id === 'string' && record.id !== '') byId.set(record.id, record);
  }
  for (const record of service) {
    if (!record || typeof record.id !== 'string' || record.id === '') continue;
    const mine = byId.get(record.id);
    const keepMine =
      mine !== undefined &&
      ((Boolean(mine.endedAt) && !record.endedAt) ||
        (sessionSpan(record, now) < 0 && sessionSpan(mine, now) >= 0));
    if (!keepMine) byId.set(record.id, record);
  }
  return [...byId.values()];
}
