/** When the not-tracking reminder may speak: weekdays, 09:00 to 16:59 local time. */

export const NOT_TRACKING_CHECK_MS = 300_000;
export const NOT_TRACKING_GAP_MS = 3_600_000;

export function inWorkHours(t: Date): boolean {
  const day = t.getDay();
  const hour = t.getHours();
  return day >= 1 && day <= 5 && hour >= 9 && hour <= 16;
}

/** Whether a reminder is due at `now`, given the time of the last one (null: none yet). */
export function notTrackingDue(now: number, last: number | null): boolean {
  return inWorkHours(new Date(now)) && (last === null || now - last > NOT_TRACKING_GAP_MS);
}
