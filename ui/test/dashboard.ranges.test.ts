import { afterEach, describe, expect, it } from 'vitest';
import {
  displayDay,
  monthCells,
  parseDay,
  rangeSpan,
  type RangeKey,
} from '../src/components/controls/dates';

const originalZone = process.env.TZ;
afterEach(() => {
  process.env.TZ = originalZone;
});

/** Local wall-clock text of a time, to compare spans independently of the zone's offset. */
function local(d: Date): string {
  const p = (n: number, w = 2) => String(n).padStart(w, '0');
  return (
    `${p(d.getFullYear(), 4)}-${p(d.getMonth() + 1)}-${p(d.getDate())} ` +
    `${p(d.getHours())}:${p(d.getMinutes())}:${p(d.getSeconds())}.${p(d.getMilliseconds(), 3)}`
  );
}

describe('a custom range of one day', () => {
  // Zones east and west of UTC, one with a half-hour offset, one in its summer time in May.
  it.each([
    ['Europe/Berlin', '2024-05-05T22:00:00.000Z', '2024-05-06T21:59:59.999Z'],
    ['America/New_York', '2024-05-06T04:00:00.000Z', '2024-05-07T03:59:59.999Z'],
    ['Asia/Kolkata', '2024-05-05T18:30:00.000Z', '2024-05-06T18:29:59.999Z'],
    ['Pacific/Auckland', '2024-05-05T12:00:00.000Z', '2024-05-06T11:59:59.999Z'],
    ['UTC', '2024-05-06T00:00:00.000Z', '2024-05-06T23:59:59.999Z'],
  ])('covers the whole local day in %s', (zone, from, to) => {
    process.env.TZ = zone;
    const span = rangeSpan({ key: 'custom', from: '2024-05-06', to: '2024-05-06' });
    expect(local(span.from)).toBe('2024-05-06 00:00:00.000');
    expect(local(span.to)).toBe('2024-05-06 23:59:59.999');
    expect([span.from.toISOString(), span.to.toISOString()]).toEqual([from, to]);
  });
});

describe('range spans', () => {
  // A Wednesday afternoon in Berlin.
  const wednesday = new Date(2024, 4, 8, 15, 30);
  it.each<[RangeKey, string, string]>([
    ['today', '2024-05-08 00:00:00.000', '2024-05-08 23:59:59.999'],
    ['yesterday', '2024-05-07 00:00:00.000', '2024-05-07 23:59:59.999'],
    ['week', '2024-05-06 00:00:00.000', '2024-05-08 23:59:59.999'],
    ['last7', '2024-05-02 00:00:00.000', '2024-05-08 23:59:59.999'],
    ['month', '2024-05-01 00:00:00.000', '2024-05-08 23:59:59.999'],
    ['lastmonth', '2024-04-01 00:00:00.000', '2024-04-30 23:59:59.999'],
    ['custom', '2024-05-08 00:00:00.000', '2024-05-08 23:59:59.999'],
  ])('%s', (key, from, to) => {
    const span = rangeSpan({ key, from: null, to: null }, wednesday);
    expect([local(span.from), local(span.to)]).toEqual([from, to]);
  });

  it.each([
    [
      'in January is the whole December before',
      new Date(2025, 0, 15, 9),
      '2024-12-01',
      '2024-12-31',
    ],
    [
      'in March ends on the last of February of a leap year',
      new Date(2024, 2, 1, 0, 5),
      '2024-02-01',
      '2024-02-29',
    ],
  ])('last month %s', (_, now, first, last) => {
    const span = rangeSpan({ key: 'lastmonth', from: null, to: null }, now);
    expect(local(span.from)).toBe(`${first} 00:00:00.000`);
    expect(local(span.to)).toBe(`${last} 23:59:59.999`);
  });

  it('keeps local midnight across the change to summer time', () => {
    // Berlin moved its clocks on Sunday 31 March 2024; the week began on Monday 25 March.
    const span = rangeSpan({ key: 'week', from: null, to: null }, new Date(2024, 2, 31, 12));
    expect(local(span.from)).toBe('2024-03-25 00:00:00.000');
    expect(local(span.to)).toBe('2024-03-31 23:59:59.999');
  });

  it('takes a custom day that names no real date as today', () => {
    const span = rangeSpan({ key: 'custom', from: '2024-02-30', to: 'soon' }, wednesday);
    expect([local(span.from), local(span.to)]).toEqual([
      '2024-05-08 00:00:00.000',
      '2024-05-08 23:59:59.999',
    ]);
  });
});

describe('day texts', () => {
  it.each([
    ['2024-02-29', '29/02/2024'],
    ['2024-12-31', '31/12/2024'],
    ['0099-03-01', '01/03/0099'],
    [' 2024-05-06 ', '06/05/2024'],
  ])('%s is a real day shown as %s', (text, shown) => {
    expect(parseDay(text)).not.toBeNull();
    expect(displayDay(text)).toBe(shown);
  });

  it.each([
    ['2023-02-29', 'no leap day that year'],
    ['2024-04-31', 'April has 30 days'],
    ['2024-13-01', 'no month 13'],
    ['2024-00-10', 'month zero'],
    ['2024-01-00', 'day zero'],
    ['0000-01-01', 'year zero'],
    ['2024-1-5', 'digits missing'],
    ['2024-05', 'day missing'],
    ['', 'empty'],
    ['06/05/2024', 'the display form'],
  ])('%s names no date (%s)', (text) => {
    expect(parseDay(text)).toBeNull();
    expect(displayDay(text)).toBeNull();
  });

  it('treats a missing value as no date', () => {
    expect(parseDay(null)).toBeNull();
    expect(parseDay(undefined)).toBeNull();
  });
});

describe('month pages', () => {
  it.each([
    // May 2024 begins on a Wednesday: two blanks for Monday and Tuesday.
    [2024, 4, 2, 31],
    // September 2024 begins on a Sunday: six blanks.
    [2024, 8, 6, 30],
    // July 2024 begins on a Monday: none.
    [2024, 6, 0, 31],
    [2023, 1, 2, 28],
  ])('%i-%i has %i blanks and %i days', (year, month, blanks, days) => {
    const cells = monthCells(year, month);
    expect(cells.filter((c) => c === null)).toHaveLength(blanks);
    expect(cells.slice(0, blanks).every((c) => c === null)).toBe(true);
    expect(cells.slice(blanks).map((c) => c!.getDate())).toEqual(
      Array.from({ length: days }, (_, i) => i + 1),
    );
  });
});
