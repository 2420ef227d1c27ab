/**
 * Times of day as the time-request dialog handles them: "HH:MM" texts, 24-hour, two digits each.
 * People type times in many loose forms ("7", "7.30", "930"); the parser turns the ones that read
 * unambiguously as a time into that form and refuses the rest.
 */

const pad2 = (n: number): string => String(n).padStart(2, '0');

/** "HH:MM" of hours and minutes already known to be in range. */
export function timeText(hours: number, minutes: number): string {
  return `${pad2(hours)}:${pad2(minutes)}`;
}

/** The local time of day of `t` as "HH:MM". */
export function localTimeText(t: Date | number): string {
  const d = t instanceof Date ? t : new Date(t);
  return timeText(d.getHours(), d.getMinutes());
}

/** Every quarter hour of a day, "00:00" to "23:45": the picker's list. */
export const QUARTER_HOURS: readonly string[] = Array.from({ length: 96 }, (_, i) =>
  timeText(Math.floor(i / 4), (i % 4) * 15),
);

const DIGITS = /^\d+$/;

/**
 * Reads a typed time. With a ":" or "." the hours come before the first separator and the
 * minutes are the first two characters after it, filled up on the right ("9:5" is 09:50, as the
 * clock face reads it). Without one, one or two digits are whole hours and longer runs end in two
 * minute digits ("930" is 09:30, "1745" is 17:45). Answers "HH:MM", or null when the text is not
 * a time of day.
 */
export function parseTimeOfDay(typed: string): string | null {
  const text = typed.trim();
  if (text === '') return null;
  let hoursText: string;
  let minutesText: string;
  const sep = text.search(/[:.]/);
  if (sep >= 0) {
    hoursText = text.slice(0, sep);
    minutesText = text.slice(sep + 1, sep + 3).padEnd(2, '0');
  } else {
    // Anything but digits ("7h", "-1") makes the parts below fail the number test.
    const digits = text;
    if (digits.length <= 2) {
      hoursText = digits;
      minutesText = '0';
    } else {
      hoursText = digits.slice(0, -2);
      minutesText = digits.slice(-2);
    }
  }
  if (!DIGITS.test(hoursText) || !DIGITS.test(minutesText)) return null;
  const hours = Number(hoursText);
  const minutes = Number(minutesText);
  if (hours > 23 || minutes > 59) return null;
  return timeText(hours, minutes);
}

/** Minutes since midnight of an "HH:MM" text, or null when it is not one. */
export function minutesOfDay(text: string): number | null {
  const m = /^(\d{2}):(\d{2})$/.exec(text);
  if (!m) return null;
  const hours = Number(m[1]);
  const minutes = Number(m[2]);
  if (hours > 23 || minutes > 59) return null;
  return hours * 60 + minutes;
}
