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

/** Local time of day, two-digit hour and minute, in the web view's locale. */
export function formatTime(t: TimeLike | string): string {
  return toDate(t).toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' });
}

/** Local date as abbreviated month and day number, in the web view's locale. */
export function formatShortDate(t: TimeLike | string): string {
  return toDate(t).toLocaleDateString(undefined, { month: 'short', day: 'numeric' });
}

/** UTC time text with milliseconds and "Z", as the service and the core expect. */
export function isoTime(t: TimeLike = Date.now()): string {
  return toDate(t).toISOString();
}
