/** Display formats shared by every view. */
import type { TimeLike } from './sessions';

function wholeSeconds(seconds: number): number {
  return Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
}

const pad2 = (n: number): string => String(n).padStart(2, '0');

/** "HH:MM:SS"; hours above 99 keep all their digits; negative counts as 0. */
export function formatClock(seconds: number): string {
  const total = wholeSeconds(seconds);
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  return `${pad2(h)}:${pad2(m)}:${pad2(s)}`;
}

/** "{h}h {m}m", or "{m}m" under an hour; negative counts as 0. */
export function formatDuration(seconds: number): string {
  const total = wholeSeconds(seconds);
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  return h > 0 ? `${h}h ${m}m` : `${m}m`;
}

function toDate(t: TimeLike | string): Date {
  return t instanceof Date ? t : new Date(t);
}

/**
 * One formatter per format, made on first use: building a formatter costs far more than using
 * one, and lists and charts format many times per draw.
 */
function cachedFormat(options: Intl.DateTimeFormatOptions): (d: Date) => string {
  let format: Intl.DateTimeFormat | undefined;
  return (d) => {
    // A formatter refuses an invalid date; the Date methods it stands in for name it instead.
    if (Number.isNaN(d.getTime())) return 'Invalid Date';
    format ??= new Intl.DateTimeFormat(undefined, options);
    return format.format(d);
  };
}

const timeOfDay = cachedFormat({ hour: '2-digit', minute: '2-digit' });
const shortDate = cachedFormat({ month: 'short', day: 'numeric' });

/** Local time of day, two-digit hour and minute, in the web view's locale. */
export function formatTime(t: TimeLike | string): string {
  return timeOfDay(toDate(t));
}

/** Local date as abbreviated month and day number, in the web view's locale. */
export function formatShortDate(t: TimeLike | string): string {
  return shortDate(toDate(t));
}

/** UTC time text with milliseconds and "Z", as the service and the core expect. */
export function isoTime(t: TimeLike = Date.now()): string {
  return toDate(t).toISOString();
}
