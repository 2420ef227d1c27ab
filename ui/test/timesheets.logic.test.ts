// The arithmetic behind the Timesheets tab and the time-request dialog. The tests run in
// Europe/Berlin, so local days and the daylight-saving changes are real.
import { describe, expect, test } from 'vitest';
import { weekStart } from '../src/lib/sessions';
import { parseTimeOfDay, QUARTER_HOURS } from '../src/lib/timeOfDay';
import {
  findClash,
  loggedInOrder,
  loggedLine,
  proposedFields,
  REQUEST_PROBLEMS,
  requestBaseTime,
  requestPreview,
  requestProblem,
  requestSpan,
  sheetDays,
  sheetTotals,
  shownEntries,
  timelineSegment,
  typeLabel,
  withAdded,
} from '../src/lib/timesheet';
import type { Session } from '../src/service/types';

const local = (y: number, mo: number, d: number, h = 0, mi = 0) => new Date(y, mo - 1, d, h, mi);
const iso = (y: number, mo: number, d: number, h = 0, mi = 0) =>
  local(y, mo, d, h, mi).toISOString();

function entry(id: string, from: string, to: string | null, extra: Partial<Session> = {}): Session {
  return { id, projectId: 'p1', startedAt: from, endedAt: to, ...extra };
}

describe('typed times of day', () => {
  test.each([
    ['7', '07:00'],
    ['7.3', '07:30'],
    ['9:5', '09:50'],
    ['930', '09:30'],
    ['1745', '17:45'],
    ['0730', '07:30'],
    ['  8 ', '08:00'],
    ['0', '00:00'],
    ['23:59', '23:59'],
    ['12.45', '12:45'],
    ['9:', '09:00'],
    ['7:305', '07:30'],
  ])('%j reads as %s', (typed, value) => {
    expect(parseTimeOfDay(typed)).toBe(value);
  });

  test.each(['24:00', '12:60', 'abc', '', '   ', ':30', '12345', '7:3x', '-1', '7h', '2400'])(
    '%j is not a time',
    (typed) => {
      expect(parseTimeOfDay(typed)).toBeNull();
    },
  );

  test('the list offers every quarter hour of the day once', () => {
    expect(QUARTER_HOURS).toHaveLength(96);
    expect(new Set(QUARTER_HOURS).size).toBe(96);
    expect(QUARTER_HOURS[0]).toBe('00:00');
    expect(QUARTER_HOURS[1]).toBe('00:15');
    expect(QUARTER_HOURS[95]).toBe('23:45');
    expect(QUARTER_HOURS.every((t) => parseTimeOfDay(t) === t)).toBe(true);
  });
});

describe('the span the dialog proposes', () => {
  test.each([
    ['14:07', local(2025, 3, 12, 14, 7), { date: '2025-03-12', from: '13:05', to: '14:05' }],
    ['00:20', local(2025, 3, 12, 0, 20), { date: '2025-03-12', from: '00:00', to: '00:20' }],
    ['01:02', local(2025, 3, 12, 1, 2), { date: '2025-03-12', from: '00:00', to: '01:00' }],
    [
      '09:59:59',
      new Date(2025, 2, 12, 9, 59, 59, 999),
      { date: '2025-03-12', from: '08:55', to: '09:55' },
    ],
  ])('opened at %s', (_, opened, fields) => {
    expect(proposedFields(requestBaseTime(opened.getTime()))).toEqual(fields);
  });

  test.each([
    ['00:00', local(2025, 3, 12, 0, 0)],
    ['00:03', local(2025, 3, 12, 0, 3)],
    ['00:04:59', new Date(2025, 2, 12, 0, 4, 59, 999)],
  ])('opened at %s it proposes the last hour of the day before, which can be sent', (_, opened) => {
    const now = opened.getTime();
    const fields = proposedFields(requestBaseTime(now));
    expect(fields).toEqual({ date: '2025-03-11', from: '23:00', to: '00:00' });
    const span = requestSpan(fields);
    expect(span).toMatchObject({ seconds: 3600, wraps: true, end: local(2025, 3, 12) });
    expect(requestProblem(span, now)).toBeNull();
  });
});

describe('a requested span', () => {
  const now = local(2025, 3, 12, 10, 0).getTime();

  test('22:00 to 01:00 is three hours ending the next day', () => {
    const span = requestSpan({ date: '2025-03-10', from: '22:00', to: '01:00' });
    expect(span).toMatchObject({ seconds: 10_800, wraps: true });
    expect(span!.start).toEqual(local(2025, 3, 10, 22));
    expect(span!.end).toEqual(local(2025, 3, 11, 1));
    expect(requestProblem(span, now)).toBeNull();
    expect(requestPreview(span!, true)).toBe(
      '3h · ends next day · counts immediately, signed with your name',
    );
    expect(requestPreview(span!, false)).toBe('3h · ends next day · sent to an admin to approve');
  });

  test.each([
    ['90 minutes', '09:00', '10:30', '1h 30m · sent to an admin to approve'],
    ['under an hour', '09:00', '09:45', '45m · sent to an admin to approve'],
    [
      'a minute short of a day',
      '09:01',
      '09:00',
      '23h 59m · ends next day · sent to an admin to approve',
    ],
  ])('the preview of %s', (_, from, to, preview) => {
    const span = requestSpan({ date: '2025-03-10', from, to })!;
    expect(requestProblem(span, now)).toBeNull();
    expect(requestPreview(span, false)).toBe(preview);
  });

  test.each([
    ['a missing date', { date: '', from: '09:00', to: '10:00' }, REQUEST_PROBLEMS.incomplete],
    [
      'a date that does not exist',
      { date: '2025-02-30', from: '09:00', to: '10:00' },
      REQUEST_PROBLEMS.incomplete,
    ],
    ['a missing start', { date: '2025-03-11', from: '', to: '10:00' }, REQUEST_PROBLEMS.incomplete],
    ['equal times', { date: '2025-03-11', from: '09:00', to: '09:00' }, REQUEST_PROBLEMS.notAfter],
    [
      'an end after now',
      { date: '2025-03-12', from: '09:30', to: '10:05' },
      REQUEST_PROBLEMS.future,
    ],
    [
      'a wrap past now',
      { date: '2025-03-11', from: '22:00', to: '10:30' },
      REQUEST_PROBLEMS.future,
    ],
    [
      'a start 91 days ago',
      { date: '2024-12-11', from: '09:00', to: '10:00' },
      REQUEST_PROBLEMS.tooOld,
    ],
    ['a start 89 days ago', { date: '2024-12-13', from: '09:00', to: '10:00' }, null],
    // The clocks went back that night, so the wrapped day is an hour longer than it reads.
    [
      'a wrapped day across the autumn change',
      { date: '2024-10-27', from: '00:30', to: '00:15' },
      REQUEST_PROBLEMS.tooLong,
    ],
  ])('%s', (_, fields, problem) => {
    const late = fields.date.startsWith('2024-10') ? local(2024, 11, 1, 12).getTime() : now;
    expect(requestProblem(requestSpan(fields), late)).toBe(problem);
  });
});

describe('the day the request falls on', () => {
  const now = local(2025, 3, 12, 10, 0).getTime();
  const day = [
    entry('b', iso(2025, 3, 11, 13), iso(2025, 3, 11, 15), {
      project: { id: 'p1', name: 'Atlas' },
    }),
    entry('a', iso(2025, 3, 11, 8), iso(2025, 3, 11, 9), { isManual: true }),
    entry('c', iso(2025, 3, 11, 16), null, {
      effectiveEndAt: iso(2025, 3, 11, 17),
      project: { id: 'p2', name: 'Borealis' },
    }),
  ];

  test('lists its entries in start order, with their ends and projects', () => {
    expect(loggedInOrder(day).map((s) => loggedLine(s, now))).toEqual([
      '08:00–09:00 · Unknown project (manual)',
      '13:00–15:00 · Atlas',
      '16:00–17:00 · Borealis',
    ]);
  });

  test.each([
    ['inside an entry', '13:30', '14:00', 'b'],
    ['across the start of an entry', '12:00', '13:01', 'b'],
    ['right after an entry', '09:00', '10:00', null],
    ['right before an entry', '12:00', '13:00', null],
    ['inside an entry the service closed', '16:30', '18:00', 'c'],
    ['after the service closed it', '17:00', '18:00', null],
  ])('a request %s', (_, from, to, clash) => {
    const span = requestSpan({ date: '2025-03-11', from, to });
    expect(findClash(day, span, now)?.id ?? null).toBe(clash);
  });

  test('a running entry lasts until now', () => {
    const running = [entry('r', iso(2025, 3, 12, 9), null)];
    expect(
      findClash(running, requestSpan({ date: '2025-03-12', from: '09:50', to: '09:55' }), now)?.id,
    ).toBe('r');
  });
});

describe('the entries a timesheet shows and counts', () => {
  const now = local(2025, 3, 12, 18, 0).getTime();
  const from = weekStart(now).getTime();
  const to = now;
  const list: Session[] = [
    entry('tracked', iso(2025, 3, 10, 9), iso(2025, 3, 10, 11)),
    entry('tampered', iso(2025, 3, 10, 12), iso(2025, 3, 10, 13), { tamperSuspected: true }),
    entry('pending', iso(2025, 3, 11, 9), iso(2025, 3, 11, 10), {
      isManual: true,
      approvalState: 'pending',
    }),
    entry('approved', iso(2025, 3, 11, 11), iso(2025, 3, 11, 11, 30), {
      isManual: true,
      approvalState: 'approved',
    }),
    entry('rejected', iso(2025, 3, 11, 14), iso(2025, 3, 11, 16), {
      isManual: true,
      approvalState: 'rejected',
    }),
    entry('undecided', iso(2025, 3, 12, 8), iso(2025, 3, 12, 8, 15), { isManual: true }),
    entry('last week', iso(2025, 3, 7, 9), iso(2025, 3, 7, 10)),
  ];

  test('approvals show what needs review, whatever the range holds', () => {
    expect(shownEntries(list, 'approvals', from, to, now).map((s) => s.id)).toEqual([
      'tampered',
      'pending',
      'undecided',
    ]);
  });

  test('a decided manual entry needs no review, even when tampering is not suspected', () => {
    const decided = entry('d', iso(2025, 3, 11, 9), iso(2025, 3, 11, 10), {
      isManual: true,
      approvalState: 'approved',
      tamperSuspected: false,
    });
    expect(shownEntries([decided], 'approvals', from, to, now)).toEqual([]);
  });

  test('rejected time stays out of the figures but is still an entry', () => {
    const shown = shownEntries(list, 'edit', from, to, now);
    expect(shown.map((s) => s.id)).not.toContain('last week');
    expect(sheetTotals(shown, now)).toEqual({
      total: 7200 + 3600 + 3600 + 1800 + 900,
      tracked: 7200 + 3600,
      manual: 3600 + 1800 + 900,
      entries: 6,
    });
  });

  test('days come newest first, and a day sums every entry, rejected ones too', () => {
    const days = sheetDays(shownEntries(list, 'edit', from, to, now), now);
    expect(
      days.map((d) => [new Date(d.day).getDate(), d.entries.map((s) => s.id), d.worked]),
    ).toEqual([
      [12, ['undecided'], 900],
      [11, ['rejected', 'approved', 'pending'], 7200 + 1800 + 3600],
      [10, ['tampered', 'tracked'], 3600 + 7200],
    ]);
  });

  test('a night shift of last week that ran into Monday belongs to this week in full', () => {
    const night = entry('night', iso(2025, 3, 9, 22), iso(2025, 3, 10, 2), {
      workedSeconds: 13_500,
    });
    const shown = shownEntries([night], 'edit', from, to, now);
    expect(shown).toHaveLength(1);
    expect(sheetTotals(shown, now).total).toBe(13_500);
    // Its day is the one it started on.
    expect(new Date(sheetDays(shown, now)[0]!.day).getDate()).toBe(9);
  });

  test.each([
    ['tracked', {}, 'Tracked', 'ok'],
    ['tamper suspected', { tamperSuspected: true }, 'Review', 'alert'],
    [
      'tamper suspected manual',
      { tamperSuspected: true, isManual: true, approvalState: 'pending' },
      'Review',
      'alert',
    ],
    ['pending', { isManual: true, approvalState: 'pending' }, 'Pending', 'neutral'],
    ['rejected', { isManual: true, approvalState: 'rejected' }, 'Rejected', 'alert'],
    ['approved', { isManual: true, approvalState: 'approved' }, 'Manual', 'neutral'],
    ['manual without a state', { isManual: true }, 'Manual', 'neutral'],
  ])('the type label of a %s entry', (_, extra, label, tone) => {
    expect(typeLabel(entry('x', iso(2025, 3, 11, 9), iso(2025, 3, 11, 10), extra))).toEqual({
      label,
      tone,
    });
  });

  test('an added entry goes first and replaces its earlier copy', () => {
    const added = { ...list[2]!, approvalState: 'approved' };
    const next = withAdded(list, added);
    expect(next[0]).toBe(added);
    expect(next.filter((s) => s.id === 'pending')).toHaveLength(1);
    expect(next).toHaveLength(list.length);
  });
});

describe('the day timeline', () => {
  const now = local(2025, 3, 12, 18, 0).getTime();
  const w = 100 / 18;

  test.each([
    ['05:00–07:00 from the left edge', [5, 0], [7, 0, 0], 0, w],
    ['23:00–01:00 up to the right edge', [23, 0], [1, 0, 1], 17 * w, w],
    ['09:00–12:30', [9, 0], [12, 30, 0], 3 * w, 3.5 * w],
    ['a two-minute entry at its minimum width', [12, 0], [12, 2, 0], 6 * w, 1],
    ['an entry before 06:00 as a sliver at the left edge', [3, 0], [4, 0, 0], 0, 1],
    ['a short entry before midnight inside the bar', [23, 55], [23, 58, 0], 99, 1],
  ])('%s', (_, [sh, sm], [eh, em, nextDay], left, width) => {
    const s = entry('t', iso(2025, 3, 11, sh!, sm!), iso(2025, 3, 11 + nextDay!, eh!, em!));
    const seg = timelineSegment(s, now);
    expect(seg.left).toBeCloseTo(left as number, 6);
    expect(seg.width).toBeCloseTo(width as number, 6);
  });

  test('a running entry runs until now', () => {
    const seg = timelineSegment(entry('r', iso(2025, 3, 12, 15), null), now);
    expect(seg.left).toBeCloseTo(9 * w, 6);
    expect(seg.width).toBeCloseTo(3 * w, 6);
  });

  test('a session the service closed ends where the service closed it', () => {
    const s = entry('a', iso(2025, 3, 11, 9), null, {
      abandoned: true,
      effectiveEndAt: iso(2025, 3, 11, 10),
    });
    expect(timelineSegment(s, now).width).toBeCloseTo(w, 6);
  });
});
