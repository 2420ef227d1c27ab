/**
 * The arithmetic of the Timesheets tab and the time-request dialog: which entries are shown and
 * counted, how they fall into days and onto the day's timeline, and what a requested span is and
 * whether it may be sent. Pure functions of their inputs and the current time.
 */
import type { Session } from '../service/types';
import { dayValue, parseDay } from './dayValues';
import {
  addDays,
  DAY_MS,
  dayStart,
  parseTime,
  sessionEnd,
  sessionWorked,
  workedWithin,
} from './sessions';
import { localTimeText, minutesOfDay } from './timeOfDay';

export type SheetMode = 'edit' | 'approvals';

/** Entries someone has to look at: suspected tampering, or a manual entry not yet decided. */
export function needsReview(s: Session): boolean {
  if (s.tamperSuspected) return true;
  if (s.approvalState !== undefined && s.approvalState !== null)
    return s.approvalState === 'pending';
  return Boolean(s.isManual);
}

export const isRejected = (s: Session): boolean => s.approvalState === 'rejected';

/** The entries of `list` shown in `mode` over the range [from, to]. */
export function shownEntries(
  list: readonly Session[],
  mode: SheetMode,
  from: number,
  to: number,
  now: number = Date.now(),
): Session[] {
  return list.filter(
    (s) => (mode === 'edit' || needsReview(s)) && workedWithin(s, from, to, now) > 0,
  );
}

export interface SheetTotals {
  total: number;
  tracked: number;
  manual: number;
  /** Every shown entry, rejected ones included. */
  entries: number;
}

/**
 * Figures of the shown entries. A rejected request never counted, so it stays out of the worked
 * time; it is still an entry the member sees, so the count includes it. Whole sessions count,
 * also where they run past the range (a night shift into Monday belongs to the week in full).
 */
export function sheetTotals(shown: readonly Session[], now: number = Date.now()): SheetTotals {
  let total = 0;
  let tracked = 0;
  let manual = 0;
  for (const s of shown) {
    if (isRejected(s)) continue;
    const worked = sessionWorked(s, now);
    total += worked;
    if (s.isManual) manual += worked;
    else tracked += worked;
  }
  return { total, tracked, manual, entries: shown.length };
}

export interface SheetDay {
  /** Local midnight of the day, in ms. */
  day: number;
  entries: Session[];
  /** Worked seconds of every entry of the day, rejected ones included. */
  worked: number;
}

/** The shown entries by local calendar day of their start, newest first. */
export function sheetDays(shown: readonly Session[], now: number = Date.now()): SheetDay[] {
  const sorted = shown
    .map((s) => ({ s, start: parseTime(s.startedAt) }))
    .filter((e) => Number.isFinite(e.start))
    .sort((a, b) => b.start - a.start);
  const days: SheetDay[] = [];
  for (const { s, start } of sorted) {
    const day = dayStart(start).getTime();
    let last = days[days.length - 1];
    if (!last || last.day !== day) {
      last = { day, entries: [], worked: 0 };
      days.push(last);
    }
    last.entries.push(s);
    last.worked += sessionWorked(s, now);
  }
  return days;
}

export type TypeTone = 'alert' | 'neutral' | 'ok';

export interface TypeLabel {
  label: 'Review' | 'Pending' | 'Rejected' | 'Manual' | 'Tracked';
  tone: TypeTone;
}

/** The table's type label and its colour. */
export function typeLabel(s: Session): TypeLabel {
  const tone: TypeTone =
    s.tamperSuspected || isRejected(s) ? 'alert' : s.isManual ? 'neutral' : 'ok';
  if (s.tamperSuspected) return { label: 'Review', tone };
  if (s.isManual) {
    if (s.approvalState === 'pending') return { label: 'Pending', tone };
    if (s.approvalState === 'rejected') return { label: 'Rejected', tone };
    return { label: 'Manual', tone };
  }
  return { label: 'Tracked', tone };
}

/** The day timeline runs from 06:00 to 24:00. */
export const TIMELINE_FROM = 6;
export const TIMELINE_TO = 24;
const TIMELINE_HOURS = TIMELINE_TO - TIMELINE_FROM;

export const TIMELINE_TICKS: readonly { hour: number; label: string }[] = [
  { hour: 6, label: '6a' },
  { hour: 9, label: '9a' },
  { hour: 12, label: '12p' },
  { hour: 15, label: '3p' },
  { hour: 18, label: '6p' },
  { hour: 21, label: '9p' },
  { hour: 24, label: '12a' },
];

/** Segments are never narrower than this share of the bar, so short entries stay visible. */
export const MIN_SEGMENT_PCT = 1;

export interface Segment {
  /** Percentages of the bar's width. */
  left: number;
  width: number;
}

function sameLocalDay(a: Date, b: Date): boolean {
  return (
    a.getFullYear() === b.getFullYear() &&
    a.getMonth() === b.getMonth() &&
    a.getDate() === b.getDate()
  );
}

/**
 * Where an entry sits on its day's timeline. Time before 06:00 is drawn from the left edge and
 * time past midnight up to the right edge. A session the service closed itself ends where the
 * service says, like its worked time and its row, not at the current time.
 */
export function timelineSegment(s: Session, now: number = Date.now()): Segment {
  const start = new Date(parseTime(s.startedAt));
  const endMs = sessionEnd(s, now).getTime();
  const end = new Date(Number.isFinite(endMs) ? endMs : now);
  const h = start.getHours() + start.getMinutes() / 60;
  let e = end.getHours() + end.getMinutes() / 60;
  if (!sameLocalDay(start, end)) e += 24;
  e = Math.min(TIMELINE_TO, e);
  const from = Math.max(TIMELINE_FROM, h);
  const width = Math.max(MIN_SEGMENT_PCT, ((e - from) / TIMELINE_HOURS) * 100);
  // A late short entry keeps its minimum width inside the bar instead of spilling past 24:00.
  const left = Math.min(((from - TIMELINE_FROM) / TIMELINE_HOURS) * 100, 100 - width);
  return { left, width };
}

/** Puts an entry the dialog added first, in place of an earlier copy of the same entry. */
export function withAdded(list: readonly Session[], added: Session): Session[] {
  return [added, ...list.filter((s) => s.id !== added.id)];
}

// ---------------------------------------------------------------------------------------------
// Time requests

/** The moment the dialog opened, with its minutes rounded down to a multiple of five. */
export function requestBaseTime(now: number): Date {
  const d = new Date(now);
  d.setMinutes(d.getMinutes() - (d.getMinutes() % 5), 0, 0);
  return d;
}

export interface RequestFields {
  date: string;
  from: string;
  to: string;
}

/**
 * The span the dialog proposes: the hour up to the base time, cut at that day's midnight. At
 * midnight itself the cut would leave nothing (from and to both 00:00, a problem before the member
 * did anything), so the hour before it is proposed: the previous day from 23:00 to 00:00.
 */
export function proposedFields(base: Date): RequestFields {
  const hourBefore = new Date(base.getTime() - 3_600_000);
  if (base.getHours() === 0 && base.getMinutes() === 0) {
    return { date: dayValue(hourBefore), from: localTimeText(hourBefore), to: '00:00' };
  }
  return {
    date: dayValue(base),
    from: sameLocalDay(hourBefore, base) ? localTimeText(hourBefore) : '00:00',
    to: localTimeText(base),
  };
}

export interface RequestSpan {
  start: Date;
  end: Date;
  /** Whole seconds from start to end. */
  seconds: number;
  /** The end is on the day after the date (the "to" time is earlier than the "from" time). */
  wraps: boolean;
}

function at(day: Date, minutes: number): Date {
  return new Date(day.getFullYear(), day.getMonth(), day.getDate(), 0, minutes);
}

/** The span the fields describe, or null when the date or a time is not set or not valid. */
export function requestSpan(fields: RequestFields): RequestSpan | null {
  const day = parseDay(fields.date);
  const from = minutesOfDay(fields.from);
  const to = minutesOfDay(fields.to);
  if (!day || from === null || to === null) return null;
  const start = at(day, from);
  let end = at(day, to);
  const wraps = end.getTime() < start.getTime();
  if (wraps) end = at(addDays(day, 1), to);
  return { start, end, seconds: Math.round((end.getTime() - start.getTime()) / 1000), wraps };
}

/** How far back a request may start. */
export const REQUEST_LOOKBACK_MS = 90 * DAY_MS;
export const REQUEST_MAX_SECONDS = 86_400;

export const REQUEST_PROBLEMS = {
  incomplete: 'Fill in a date, a start and an end.',
  notAfter: 'The end has to be after the start.',
  future: "That ends in the future — request time once you've worked it.",
  tooLong: "A single entry can't be longer than 24 hours.",
  tooOld: "That's more than 90 days ago, which is too far back to add.",
} as const;

/** Why the span cannot be requested, first reason first; null when it can. */
export function requestProblem(span: RequestSpan | null, now: number): string | null {
  if (!span) return REQUEST_PROBLEMS.incomplete;
  if (span.seconds <= 0) return REQUEST_PROBLEMS.notAfter;
  if (span.end.getTime() > now) return REQUEST_PROBLEMS.future;
  if (span.seconds > REQUEST_MAX_SECONDS) return REQUEST_PROBLEMS.tooLong;
  if (span.start.getTime() < now - REQUEST_LOOKBACK_MS) return REQUEST_PROBLEMS.tooOld;
  return null;
}

/** The end of a logged entry as the clash check sees it. */
export function loggedEnd(s: Session, now: number): number {
  const end = parseTime(s.endedAt ?? s.effectiveEndAt ?? null);
  return Number.isFinite(end) ? end : now;
}

/** The first logged entry that overlaps the requested span, or null. */
export function findClash(
  dayList: readonly Session[],
  span: RequestSpan | null,
  now: number,
): Session | null {
  if (!span) return null;
  const start = span.start.getTime();
  const end = span.end.getTime();
  return dayList.find((s) => parseTime(s.startedAt) < end && loggedEnd(s, now) > start) ?? null;
}

/** One line of the day's list: "HH:MM–HH:MM · project", "(manual)" for manual entries. */
export function loggedLine(s: Session, now: number): string {
  const name = s.project?.name || 'Unknown project';
  const line = `${localTimeText(parseTime(s.startedAt))}–${localTimeText(loggedEnd(s, now))} · ${name}`;
  return s.isManual ? `${line} (manual)` : line;
}

/** The day's logged entries, in start order. */
export function loggedInOrder(dayList: readonly Session[]): Session[] {
  return [...dayList].sort((a, b) => parseTime(a.startedAt) - parseTime(b.startedAt));
}

/** "{h}h {m}m", "{h}h" or "{m}m" of a request's length. */
export function requestDuration(seconds: number): string {
  const h = Math.floor(seconds / 3600);
  const m = Math.round((seconds % 3600) / 60);
  if (h > 0 && m > 0) return `${h}h ${m}m`;
  if (h > 0) return `${h}h`;
  return `${m}m`;
}

/** The line that says what sending will do. */
export function requestPreview(span: RequestSpan, admin: boolean): string {
  return (
    requestDuration(span.seconds) +
    (span.wraps ? ' · ends next day' : '') +
    (admin ? ' · counts immediately, signed with your name' : ' · sent to an admin to approve')
  );
}

/** The query bounds of one local day: its midnight and the next, as UTC texts. */
export function sessionsOfDayQuery(day: Date): { from: string; to: string } {
  return { from: day.toISOString(), to: addDays(day, 1).toISOString() };
}
