import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import {
  addDays,
  dayStart,
  isLiveSession,
  mergeSessions,
  sessionEnd,
  sessionSpan,
  sessionWorked,
  weekStart,
  workedWithin,
} from '../src/lib/sessions';
import type { Session } from '../src/service/types';

// Local times throughout: the helpers work in the machine's time zone.
const at = (y: number, mo: number, d: number, h = 0, mi = 0, s = 0) =>
  new Date(y, mo - 1, d, h, mi, s).getTime();
const iso = (t: number) => new Date(t).toISOString();

function session(fields: Partial<Session> & { startedAt: string }): Session {
  return { id: 's1', projectId: 'p1', ...fields };
}

describe('weekStart', () => {
  // 2024-05-06 is a Monday.
  const cases: [string, number][] = [
    ['Monday', at(2024, 5, 6, 0, 0, 0)],
    ['Monday evening', at(2024, 5, 6, 23, 59, 59)],
    ['Tuesday', at(2024, 5, 7, 12)],
    ['Wednesday', at(2024, 5, 8, 8)],
    ['Thursday', at(2024, 5, 9, 17)],
    ['Friday', at(2024, 5, 10, 9)],
    ['Saturday', at(2024, 5, 11, 10)],
    ['Sunday', at(2024, 5, 12, 23, 30)],
  ];
  it.each(cases)('%s belongs to the week of Monday 6 May', (_day, now) => {
    expect(weekStart(now).getTime()).toBe(at(2024, 5, 6));
  });

  it('is local midnight in a week with a daylight-saving change', () => {
    // Summer time began on Sunday 31 March 2024 in this zone: that week has 167 hours.
    const sunday = at(2024, 3, 31, 12);
    expect(weekStart(sunday).getTime()).toBe(at(2024, 3, 25));
    expect(new Date(weekStart(sunday)).getHours()).toBe(0);
    expect(weekStart(at(2024, 10, 27, 12)).getTime()).toBe(at(2024, 10, 21));
  });

  it('moves to the previous month across its start', () => {
    expect(weekStart(at(2024, 6, 2, 10)).getTime()).toBe(at(2024, 5, 27));
  });

  it('dayStart is local midnight', () => {
    expect(dayStart(at(2024, 5, 8, 13, 45, 12)).getTime()).toBe(at(2024, 5, 8));
  });
});

describe('day starts where the clock skips midnight', () => {
  // Chile moved its clocks from 00:00 straight to 01:00 on Sunday 8 September 2024: that day
  // begins at 01:00, and the days around it still begin at midnight.
  const zone = process.env.TZ;
  beforeEach(() => {
    process.env.TZ = 'America/Santiago';
  });
  afterEach(() => {
    process.env.TZ = zone;
  });
  const p = (n: number) => String(n).padStart(2, '0');
  const wall = (d: Date) =>
    `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}`;

  it.each<[string, () => Date, string]>([
    ['the skipping day begins at 01:00', () => dayStart(at(2024, 9, 8, 10)), '2024-09-08 01:00'],
    [
      'its week begins on Monday at midnight',
      () => weekStart(at(2024, 9, 8, 10)),
      '2024-09-02 00:00',
    ],
    ['the day after it', () => addDays(at(2024, 9, 8, 10), 1), '2024-09-09 00:00'],
    ['the day before it', () => addDays(at(2024, 9, 8, 10), -1), '2024-09-07 00:00'],
    [
      'itself, reached from the day before',
      () => addDays(at(2024, 9, 7, 10), 1),
      '2024-09-08 01:00',
    ],
    ['the next week', () => weekStart(at(2024, 9, 10, 0, 30)), '2024-09-09 00:00'],
  ])('%s', (_, day, expected) => {
    expect(wall(day())).toBe(expected);
  });
});

describe('session end, span, worked and liveness', () => {
  const now = at(2024, 5, 8, 12);
  const start = iso(at(2024, 5, 8, 9));

  it.each([
    [
      'effectiveEndAt wins',
      { effectiveEndAt: iso(at(2024, 5, 8, 10)), endedAt: iso(at(2024, 5, 8, 11)) },
      at(2024, 5, 8, 10),
    ],
    ['then endedAt', { endedAt: iso(at(2024, 5, 8, 11)) }, at(2024, 5, 8, 11)],
    ['else now', {}, now],
  ] as [string, Partial<Session>, number][])('sessionEnd: %s', (_name, fields, expected) => {
    expect(sessionEnd(session({ startedAt: start, ...fields }), now).getTime()).toBe(expected);
  });

  it.each([
    ['workedSeconds given', { workedSeconds: 1234 }, 1234],
    ['workedSeconds negative counts as 0', { workedSeconds: -5 }, 0],
    ['no workedSeconds: the span', { endedAt: iso(at(2024, 5, 8, 10)) }, 3600],
    ['end before start: 0', { endedAt: iso(at(2024, 5, 8, 8)) }, 0],
    [
      'workedSeconds not a number: the span',
      { workedSeconds: '5' as unknown as number, endedAt: iso(at(2024, 5, 8, 9, 30)) },
      1800,
    ],
  ] as [string, Partial<Session>, number][])('sessionWorked: %s', (_name, fields, expected) => {
    expect(sessionWorked(session({ startedAt: start, ...fields }), now)).toBe(expected);
  });

  it('sessionSpan may be negative', () => {
    expect(sessionSpan(session({ startedAt: start, endedAt: iso(at(2024, 5, 8, 8)) }), now)).toBe(
      -3600,
    );
  });

  it.each([
    [{}, true],
    [{ endedAt: start }, false],
    [{ abandoned: true }, false],
    [{ abandoned: false, endedAt: null }, true],
  ] as [Partial<Session>, boolean][])('isLiveSession %j', (fields, expected) => {
    expect(isLiveSession(session({ startedAt: start, ...fields }))).toBe(expected);
  });
});

describe('workedWithin', () => {
  const s = session({
    startedAt: iso(at(2024, 5, 8, 9)),
    endedAt: iso(at(2024, 5, 8, 11)),
    idleSpans: [{ from: iso(at(2024, 5, 8, 9, 30)), to: iso(at(2024, 5, 8, 9, 45)) }],
  });
  const now = at(2024, 5, 8, 18);

  it.each([
    ['10:00–12:00 misses the idle span', at(2024, 5, 8, 10), at(2024, 5, 8, 12), 3600],
    ['09:00–10:00 less 15 idle minutes', at(2024, 5, 8, 9), at(2024, 5, 8, 10), 2700],
    ['the whole day', at(2024, 5, 8), at(2024, 5, 9), 7200 - 900],
    ['a window cutting the idle span', at(2024, 5, 8, 9, 40), at(2024, 5, 8, 10), 900],
    ['a window inside the idle span', at(2024, 5, 8, 9, 32), at(2024, 5, 8, 9, 40), 0],
    ['a window after the session', at(2024, 5, 8, 12), at(2024, 5, 8, 13), 0],
    ['an empty window', at(2024, 5, 8, 10), at(2024, 5, 8, 10), 0],
  ])('%s', (_name, from, to, expected) => {
    expect(workedWithin(s, from, to, now)).toBe(expected);
  });

  it('counts a running session up to now', () => {
    const live = session({ startedAt: iso(at(2024, 5, 8, 17)) });
    expect(workedWithin(live, at(2024, 5, 8), at(2024, 5, 9), now)).toBe(3600);
  });

  it('splits a session over midnight between the two days', () => {
    const late = session({ startedAt: iso(at(2024, 5, 7, 23)) });
    const past1 = at(2024, 5, 8, 1);
    expect(workedWithin(late, dayStart(past1), past1, past1)).toBe(3600);
    expect(workedWithin(late, weekStart(past1), past1, past1)).toBe(7200);
  });

  it.each([
    ['an invalid start', { startedAt: 'yesterday' }],
    ['an invalid end', { startedAt: iso(at(2024, 5, 8, 9)), endedAt: 'soon' }],
  ])('is 0 for %s', (_name, fields) => {
    expect(workedWithin(session(fields), at(2024, 5, 8), at(2024, 5, 9), now)).toBe(0);
  });

  it('ignores idle spans with invalid times and never goes below 0', () => {
    const odd = session({
      startedAt: iso(at(2024, 5, 8, 9)),
      endedAt: iso(at(2024, 5, 8, 10)),
      idleSpans: [
        { from: 'x', to: iso(at(2024, 5, 8, 9, 30)) },
        { from: iso(at(2024, 5, 8, 8)), to: iso(at(2024, 5, 8, 11)) },
        { from: iso(at(2024, 5, 8, 9)), to: iso(at(2024, 5, 8, 10)) },
      ],
    });
    expect(workedWithin(odd, at(2024, 5, 8), at(2024, 5, 9), now)).toBe(0);
  });
});

describe('mergeSessions', () => {
  const now = at(2024, 5, 8, 12);
  const t = (h: number) => iso(at(2024, 5, 8, h));
  const rec = (id: string, fields: Partial<Session> = {}): Session => ({
    id,
    projectId: 'p',
    startedAt: t(9),
    ...fields,
  });

  it('keeps the locally stopped record while the service still reports it open', () => {
    const merged = mergeSessions([rec('a')], [rec('a', { endedAt: t(10) })], now);
    expect(merged).toEqual([rec('a', { endedAt: t(10) })]);
  });

  it('takes the service record once the service knows the end', () => {
    const service = rec('a', { endedAt: t(11), workedSeconds: 7000 });
    expect(mergeSessions([service], [rec('a', { endedAt: t(10) })], now)).toEqual([service]);
  });

  it('keeps the local record when the service record ends before it starts', () => {
    const broken = rec('a', { endedAt: t(8) });
    const local = rec('a', { endedAt: t(10) });
    expect(mergeSessions([broken], [local], now)).toEqual([local]);
  });

  it('takes a broken service record when the local one is broken too', () => {
    const broken = rec('a', { endedAt: t(8) });
    expect(mergeSessions([broken], [rec('a', { endedAt: t(7) })], now)).toEqual([broken]);
  });

  it('lists local ids first, then new service ids, each once', () => {
    const merged = mergeSessions(
      [rec('b'), rec('c'), rec('a', { endedAt: t(10) })],
      [rec('a'), rec('d', { endedAt: t(10) })],
      now,
    );
    expect(merged.map((s) => s.id)).toEqual(['a', 'd', 'b', 'c']);
    expect(merged[0]).toEqual(rec('a', { endedAt: t(10) }));
  });

  it('skips records without an id', () => {
    const noId = { ...rec('x'), id: '' };
    expect(mergeSessions([noId], [noId, rec('a')], now).map((s) => s.id)).toEqual(['a']);
  });
});

describe('test zone', () => {
  it('runs in a zone with daylight-saving time', () => {
    expect(new Date(2024, 0, 1).getTimezoneOffset()).not.toBe(
      new Date(2024, 6, 1).getTimezoneOffset(),
    );
  });
});
