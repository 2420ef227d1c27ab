import { describe, expect, it } from 'vitest';
import {
  formatClock,
  formatDuration,
  formatShortDate,
  formatTime,
  isoTime,
} from '../src/lib/format';

describe('formatClock', () => {
  it.each([
    [0, '00:00:00'],
    [59.9, '00:00:59'],
    [61, '00:01:01'],
    [3600, '01:00:00'],
    [36000 + 3 * 60 + 7, '10:03:07'],
    [99 * 3600 + 59 * 60 + 59, '99:59:59'],
    [100 * 3600, '100:00:00'],
    [1234 * 3600 + 5, '1234:00:05'],
    [-5, '00:00:00'],
    [Number.NaN, '00:00:00'],
  ])('%s s → %s', (seconds, expected) => {
    expect(formatClock(seconds)).toBe(expected);
  });
});

describe('formatDuration', () => {
  it.each([
    [0, '0m'],
    [59, '0m'],
    [60 * 59 + 59, '59m'],
    [3600, '1h 0m'],
    [3600 * 7 + 60 * 5 + 30, '7h 5m'],
    [3600 * 120, '120h 0m'],
    [-3600, '0m'],
  ])('%s s → %s', (seconds, expected) => {
    expect(formatDuration(seconds)).toBe(expected);
  });
});

describe('time and date texts', () => {
  const t = new Date(2024, 4, 6, 9, 5);

  it('formatTime shows hour and minute of the local time', () => {
    expect(formatTime(t)).toMatch(/09.05/);
    expect(formatTime(t.toISOString())).toBe(formatTime(t));
  });

  it('formatShortDate shows the day number and a short month', () => {
    expect(formatShortDate(t)).toMatch(/6/);
    expect(formatShortDate(t)).toMatch(/May/);
  });

  // The texts come from formatters kept between calls: they must read exactly as the Date
  // methods would, for every date and for the same format asked again, and name an invalid date
  // rather than throw.
  it.each([
    ['a morning in May', new Date(2024, 4, 6, 9, 5)],
    ['midnight', new Date(2024, 0, 1, 0, 0)],
    ['a late evening', new Date(2023, 11, 31, 23, 59, 59)],
    ['service time text', '2024-05-06T17:45:00.000Z'],
    ['epoch milliseconds', Date.UTC(2025, 6, 4, 12, 30)],
    ['an invalid text', 'not a time'],
  ])('%s reads as the Date methods say, every time', (_, value) => {
    const d = value instanceof Date ? value : new Date(value);
    for (let i = 0; i < 2; i++) {
      expect(formatTime(value)).toBe(
        d.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' }),
      );
      expect(formatShortDate(value)).toBe(
        d.toLocaleDateString(undefined, { month: 'short', day: 'numeric' }),
      );
    }
  });

  it('isoTime is UTC with milliseconds and Z', () => {
    expect(isoTime(Date.UTC(2024, 4, 6, 7, 8, 9, 10))).toBe('2024-05-06T07:08:09.010Z');
  });
});
