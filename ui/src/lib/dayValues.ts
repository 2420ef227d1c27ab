/**
 * Day values: a "yyyy-mm-dd" text naming a local calendar day, as the date pickers and the
 * time-request form hold a day.
 */
import { dayStart, type TimeLike } from './sessions';

const DAY_TEXT = /^(\d{4})-(\d{2})-(\d{2})$/;

/** Local midnight of a day value, or null when the text names no real calendar day. */
export function parseDay(text: string | null | undefined): Date | null {
  if (typeof text !== 'string') return null;
  const match = DAY_TEXT.exec(text.trim());
  if (!match) return null;
  const [year, month, day] = [Number(match[1]), Number(match[2]), Number(match[3])];
  if (year === 0 || month === 0 || day === 0) return null;
  const date = new Date(2000, 0, 1);
  // setFullYear keeps years below 100 as they are instead of moving them to the 1900s.
  date.setFullYear(year, month - 1, day);
  // A day past the month's end (31 April) rolls over into the next month; that is no real date.
  if (date.getFullYear() !== year || date.getMonth() !== month - 1 || date.getDate() !== day) {
    return null;
  }
  return dayStart(date);
}

const pad = (n: number, width = 2) => String(n).padStart(width, '0');

/** The day value ("yyyy-mm-dd") of a local time. */
export function dayValue(t: TimeLike): string {
  const d = new Date(typeof t === 'number' ? t : t.getTime());
  return `${pad(d.getFullYear(), 4)}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

/** A day value written as dd/mm/yyyy, or null when it names no real day. */
export function displayDay(text: string | null | undefined): string | null {
  const d = parseDay(text);
  return d ? `${pad(d.getDate())}/${pad(d.getMonth() + 1)}/${pad(d.getFullYear(), 4)}` : null;
}
