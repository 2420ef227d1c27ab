/** The timer's figures: the active session's share of a window, the totals and the project order. */
import { describe, expect, it } from 'vitest';
import type { Project, Session } from '../src/service/types';
import { activeShare, dayFraction, projectRows, workedTotals } from '../src/timer/totals';

const at = (d: number, h: number, m = 0) => new Date(2025, 2, d, h, m).getTime();
const iso = (t: number) => new Date(t).toISOString();

function session(id: string, projectId: string, from: number, to: number | null): Session {
  return { id, projectId, startedAt: iso(from), endedAt: to === null ? null : iso(to) };
}

describe('activeShare', () => {
  const active = session('a', 'p', at(12, 23), null);
  const now = at(13, 1);
  const span = { from: at(12, 23, 50), to: at(13, 0, 10), secs: 1200 };

  it.each([
    ['nothing active', null, 7200, [], at(13, 0), 0],
    ['today, no away time', active, 7200, [], at(13, 0), 3600],
    ['this week, no away time', active, 7200, [], at(10, 0), 7200],
    ['today, away across midnight', active, 6000, [span], at(13, 0), 3000],
    ['this week, away across midnight', active, 6000, [span], at(10, 0), 6000],
    ['a window that starts after now', active, 7200, [], at(13, 2), 0],
  ])('%s', (_name, s, elapsed, spans, boundary, expected) => {
    expect(activeShare(s, elapsed, spans, boundary, now)).toBeCloseTo(expected, 6);
  });
});

describe('workedTotals', () => {
  it('joins the service’s and this device’s records and keeps the active session apart', () => {
    const now = at(12, 12);
    const stoppedHere = { ...session('x', 'p1', at(12, 8), at(12, 9)) };
    const openOnService = { ...stoppedHere, endedAt: null };
    const totals = workedTotals(
      {
        serviceWeek: [openOnService, session('mon', 'p2', at(10, 9), at(10, 11))],
        localSessions: [stoppedHere],
        activeSession: session('act', 'p1', at(12, 11), null),
        elapsed: 1800,
        awaySpans: [],
      },
      now,
    );
    // The local stop wins over the service's open record: 1 h, not 4 h.
    expect(totals.workedToday).toBe(3600 + 1800);
    expect(totals.workedWeek).toBe(3600 + 7200 + 1800);
    expect(totals.today.map((s) => s.id)).toEqual(['x']);
  });
  it('counts a manual entry only once it is approved, as the service does', () => {
    const now = at(12, 12);
    const request = (id: string, approvalState?: string | null): Session => ({
      ...session(id, 'p1', at(12, 8), at(12, 9)),
      isManual: true,
      approvalState,
    });
    const totals = workedTotals(
      {
        serviceWeek: [
          session('t', 'p1', at(12, 10), at(12, 11)),
          request('ok', 'approved'),
          request('old'),
          request('wait', 'pending'),
          request('no', 'rejected'),
        ],
        localSessions: [],
        activeSession: null,
        elapsed: 0,
        awaySpans: [],
      },
      now,
    );
    expect(totals.workedToday).toBe(3 * 3600);
    expect(totals.workedWeek).toBe(3 * 3600);
    expect(totals.today.map((s) => s.id)).toEqual(['t', 'ok', 'old']);
  });
});

describe('projectRows', () => {
  const projects: Project[] = [
    { id: 'a', name: 'Apollo' },
    { id: 'b', name: 'Borealis' },
    { id: 'c', name: 'Cassini' },
    { id: 'd', name: 'Dawn', archivedAt: '2025-01-01T00:00:00Z' },
    { id: 'e', name: 'Europa' },
  ];
  const now = at(12, 12);
  const day = at(12, 0);
  const today = [
    session('1', 'c', at(12, 8), at(12, 9)),
    session('2', 'e', at(12, 9), at(12, 9, 30)),
  ];

  it('puts the active project first, then today’s time, ties in the service’s order', () => {
    const rows = projectRows(projects, '', session('act', 'b', at(12, 11), null), today, day, now);
    expect(rows.map((r) => [r.project.id, r.todaySecs, r.active])).toEqual([
      ['b', 0, true],
      ['c', 3600, false],
      ['e', 1800, false],
      ['a', 0, false],
    ]);
  });

  it('filters by name, letter case ignored, and never shows archived projects', () => {
    expect(projectRows(projects, 'O', null, today, day, now).map((r) => r.project.id)).toEqual([
      'e',
      'a',
      'b',
    ]);
    expect(projectRows(projects, 'dawn', null, today, day, now)).toEqual([]);
  });
});

describe('dayFraction', () => {
  it.each([
    [0, 28800, 0],
    [14400, 28800, 0.5],
    [40000, 28800, 1],
    [-5, 28800, 0],
    [0, 0, 0],
    [100, 0, 1],
  ])('%i of %i is %d', (worked, target, expected) => {
    expect(dayFraction(worked, target)).toBe(expected);
  });
});
