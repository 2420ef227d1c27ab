/**
 * Calendar-day values of the date and range pickers, and the spans of the range keys. A day value
 * is a "yyyy-mm-dd" text naming a local calendar day; spans run from a local 00:00:00.000 to a
 * local 23:59:59.999, so a range of one day covers that day whatever the time zone.
 */
import { parseDay } from '../../lib/dayValues';
import { addDays, dayStart, weekStart, type TimeLike } from '../../lib/sessions';

export { dayValue, displayDay, parseDay } from '../../lib/dayValues';

export type RangeKey = 'today' | 'yesterday' | 'week' | 'last7' | 'month' | 'lastmonth' | 'custom';

export const RANGE_KEYS: readonly { key: RangeKey; label: string }[] = [
  { key: 'today', label: 'Today' },
  { key: 'yesterday', label: 'Yesterday' },
  { key: 'week', label: 'This week' },
  { key: 'last7', label: 'Last 7 days' },
  { key: 'month', label: 'This month' },
  { key: 'lastmonth', label: 'Last month' },
  { key: 'custom', label: 'Custom' },
];

/** A range as the picker reports it: the key and the custom days (kept while a preset is on). */
export interface RangeValue {
  key: RangeKey;
  from: string | null;
  to: string | null;
}

export interface Span {
  from: Date;
  to: Date;
}

/** 23:59:59.999 local time of the day of `t`. */
export function endOfDay(t: TimeLike): Date {
  const d = dayStart(t);
  d.setHours(23, 59, 59, 999);
  return d;
}

/** The span a range covers at `now`; custom days that are unset or unreal count as today. */
export function rangeSpan(range: RangeValue, now: TimeLike = Date.now()): Span {
  const today = dayStart(now);
  switch (range.key) {
    case 'today':
      return { from: today, to: endOfDay(today) };
    case 'yesterday': {
      const y = addDays(today, -1);
      return { from: y, to: endOfDay(y) };
    }
    case 'week':
      return { from: weekStart(now), to: endOfDay(today) };
    case 'last7':
      return { from: addDays(today, -6), to: endOfDay(today) };
    case 'month':
      return { from: new Date(today.getFullYear(), today.getMonth(), 1), to: endOfDay(today) };
    case 'lastmonth': {
      // Month -1 of January is December of the year before; day 0 of this month is the last day
      // of the previous one.
      const first = new Date(today.getFullYear(), today.getMonth() - 1, 1);
      const last = new Date(today.getFullYear(), today.getMonth(), 0);
      return { from: first, to: endOfDay(last) };
    }
    case 'custom':
      return {
        from: parseDay(range.from) ?? today,
        to: endOfDay(parseDay(range.to) ?? today),
      };
  }
}

export const MONTHS = [
  'January',
  'February',
  'March',
  'April',
  'May',
  'June',
  'July',
  'August',
  'September',
  'October',
  'November',
  'December',
] as const;

export const WEEKDAY_HEADS = ['Mo', 'Tu', 'We', 'Th', 'Fr', 'Sa', 'Su'] as const;

/**
 * The cells of a month's page: nulls for the days before the 1st (weeks begin on Monday), then
 * local midnight of every day of the month.
 */
export function monthCells(year: number, month: number): (Date | null)[] {
  const first = new Date(year, month, 1);
  const blanks = (first.getDay() + 6) % 7;
  const days = new Date(year, month + 1, 0).getDate();
  const cells: (Date | null)[] = Array.from({ length: blanks }, () => null);
  for (let d = 1; d <= days; d++) cells.push(new Date(year, month, d));
  return cells;
}
