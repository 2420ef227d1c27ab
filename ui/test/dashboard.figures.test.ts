import { describe, expect, it } from 'vitest';
import { linePoints } from '../src/views/dashboard/charts';
import {
  completedTasks,
  dailySeconds,
  doneText,
  firstPerSlot,
  groupByDay,
  groupByHour,
  groupByTask,
  hoursGrid,
  moveTarget,
  perProject,
  taskLines,
  trackedManual,
  type BoardColumn,
  type BoardMove,
} from '../src/views/dashboard/figures';
import type { Project, Session } from '../src/service/types';

// Local times in the tests' zone (Europe/Berlin). Monday 6 May 2024 begins the week.
const at = (day: number, h: number, m = 0) => new Date(2024, 4, 6 + day, h, m);
const iso = (d: Date) => d.toISOString();

let serial = 0;
function session(from: Date, to: Date | null, extra: Partial<Session> = {}): Session {
  serial += 1;
  return {
    id: `s${serial}`,
    projectId: 'p1',
    startedAt: iso(from),
    endedAt: to ? iso(to) : null,
    project: { id: 'p1', name: 'Website' },
    ...extra,
  };
}

describe('daily hours', () => {
  it('on a Monday morning count only Monday, the days to come at 0', () => {
    const now = at(0, 9, 30);
    const week = [
      // Began on Sunday of the week before: only its Monday part counts.
      session(at(-1, 23), at(0, 1)),
      session(at(0, 8), null),
    ];
    const hours = dailySeconds(week, now).map((s) => s / 3600);
    expect(hours).toEqual([2.5, 0, 0, 0, 0, 0, 0]);
    // The chart puts Monday at the top and the other six on the base line.
    expect(linePoints(hours).map((p) => [Math.round(p.x), p.y])).toEqual([
      [0, 16],
      [107, 156],
      [213, 156],
      [320, 156],
      [427, 156],
      [533, 156],
      [640, 156],
    ]);
  });

  it('take out idle spans and cut each day at midnight', () => {
    const now = at(2, 12);
    const week = [
      session(at(0, 22), at(1, 2), {
        idleSpans: [{ from: iso(at(0, 23)), to: iso(at(0, 23, 30)) }],
      }),
    ];
    expect(dailySeconds(week, now).map((s) => s / 3600)).toEqual([1.5, 2, 0, 0, 0, 0, 0]);
  });

  it('scale a week without work to at least one hour', () => {
    expect(linePoints([0, 0, 0, 0, 0, 0, 0]).every((p) => p.y === 156)).toBe(true);
    expect(linePoints([0.5, 0, 0, 0, 0, 0, 0])[0]!.y).toBe(170 - 0.5 * 140 - 14);
  });
});

describe('per project', () => {
  it('groups by project, names unknown ones, largest first, with the latest end', () => {
    const now = at(2, 12);
    const rows = perProject(
      [
        session(at(0, 9), at(0, 10)),
        session(at(1, 9), at(1, 12), { projectId: 'p2', project: null }),
        session(at(1, 14), at(1, 15)),
      ],
      now,
    );
    expect(rows.map((r) => [r.name, r.seconds, new Date(r.last).getHours()])).toEqual([
      ['Unknown project', 3 * 3600, 12],
      ['Website', 2 * 3600, 15],
    ]);
  });
});

describe('tasks', () => {
  const projects: Project[] = [
    {
      id: 'a',
      name: 'Alpha',
      tasks: [
        { id: 't1', title: 'one', status: 'done' },
        { id: 't2', title: 'two', status: 'todo' },
        { id: 't3', title: 'three', status: 'blocked' },
        { id: 't4', title: 'four', status: 'in_progress' },
      ],
    },
    {
      id: 'b',
      name: 'Beta',
      archivedAt: '2024-01-01T00:00:00.000Z',
      tasks: [
        { id: 't5', title: 'five', status: 'todo' },
        { id: 't6', title: 'six', status: 'in_progress' },
        { id: 't7', title: 'seven', status: 'done' },
      ],
    },
    { id: 'c', name: 'Gamma', tasks: null },
  ];

  it('lists in progress, to do, done, then the rest, stable within a status, the first six', () => {
    expect(taskLines(projects).map((t) => `${t.title}/${t.projectName}`)).toEqual([
      'four/Alpha',
      'six/Beta',
      'two/Alpha',
      'five/Beta',
      'one/Alpha',
      'seven/Beta',
    ]);
    expect(taskLines(projects, 10).at(-1)!.title).toBe('three');
  });

  it('counts the done tasks of every project', () => {
    expect(completedTasks(projects)).toBe(2);
  });

  it.each([
    [[], '0/0 done'],
    [['done', 'done', 'todo', 'in_progress', 'todo'], '2/5 done'],
  ])('a project with tasks %j shows %s', (statuses, text) => {
    expect(doneText(statuses.map((status, i) => ({ id: `${i}`, title: `${i}`, status })))).toBe(
      text,
    );
  });

  it.each<[BoardColumn, BoardMove, BoardColumn | null]>([
    ['todo', 'check', 'done'],
    ['in_progress', 'check', 'done'],
    ['done', 'check', 'todo'],
    ['todo', 'left', null],
    ['in_progress', 'left', 'todo'],
    ['done', 'left', 'in_progress'],
    ['todo', 'right', 'in_progress'],
    ['in_progress', 'right', 'done'],
    ['done', 'right', null],
  ])('a task in %s moved by %s goes to %s', (column, move, target) => {
    expect(moveTarget(column, move)).toBe(target);
  });
});

describe('work by hours', () => {
  const cell = (grid: number[][], hour: number, day: number) => grid[hour - 8]![day]!;

  it('walks a session across hour boundaries into the cells of its starting hours', () => {
    const now = at(3, 20);
    const grid = hoursGrid([session(at(1, 9, 40), at(1, 11, 15))], now);
    expect([cell(grid, 9, 1), cell(grid, 10, 1), cell(grid, 11, 1)]).toEqual([20, 60, 15]);
    expect(grid.flat().reduce((a, b) => a + b)).toBe(95);
  });

  it('keeps hours outside 8 to 18 and days outside the week out of the grid', () => {
    const now = at(3, 20);
    const grid = hoursGrid(
      [
        session(at(0, 6), at(0, 8, 30)),
        session(at(2, 18, 30), at(2, 20)),
        session(at(-1, 17), at(-1, 18)),
      ],
      now,
    );
    expect(cell(grid, 8, 0)).toBe(30);
    expect(cell(grid, 18, 2)).toBe(30);
    expect(grid.flat().reduce((a, b) => a + b)).toBe(60);
  });

  it('does not take out idle spans, runs an open session to now and stops an abandoned one where it was last seen', () => {
    const now = at(0, 10, 30);
    const grid = hoursGrid(
      [
        session(at(0, 8), at(0, 9), {
          idleSpans: [{ from: iso(at(0, 8, 10)), to: iso(at(0, 8, 50)) }],
        }),
        session(at(0, 10), null),
        session(at(0, 9), null, { abandoned: true, effectiveEndAt: iso(at(0, 9, 5)) }),
      ],
      now,
    );
    expect([cell(grid, 8, 0), cell(grid, 9, 0), cell(grid, 10, 0)]).toEqual([60, 5, 30]);
  });
});

describe('every ten minutes', () => {
  const shot = (id: string, takenAt: string, monitorIndex: number) => ({
    id,
    takenAt,
    monitorIndex,
  });

  it('keeps the first of each slot per monitor, two monitors of one slot apart', () => {
    const kept = firstPerSlot([
      shot('a', '2024-05-06T08:01:00.000Z', 0),
      shot('b', '2024-05-06T08:02:00.000Z', 1),
      shot('c', '2024-05-06T08:08:00.000Z', 0),
      shot('d', '2024-05-06T08:09:59.999Z', 1),
      shot('e', '2024-05-06T08:10:00.000Z', 0),
      shot('f', '2024-05-06T09:01:00.000Z', 0),
    ]);
    expect(kept.map((s) => s.id)).toEqual(['a', 'b', 'e', 'f']);
  });

  it('cuts the slots at the local tens in a zone half an hour off', () => {
    const zone = process.env.TZ;
    process.env.TZ = 'Asia/Kolkata';
    try {
      // 08:25 and 08:35 UTC are 13:55 and 14:05 in Kolkata: two slots.
      const kept = firstPerSlot([
        shot('a', '2024-05-06T08:25:00.000Z', 0),
        shot('b', '2024-05-06T08:35:00.000Z', 0),
        shot('c', '2024-05-06T08:39:00.000Z', 0),
      ]);
      expect(kept.map((s) => s.id)).toEqual(['a', 'b']);
    } finally {
      process.env.TZ = zone;
    }
  });
});

describe('gallery groups', () => {
  it('groups by local date and unpadded hour in order of appearance', () => {
    const groups = groupByHour(
      [
        { takenAt: iso(at(1, 9, 50)) },
        { takenAt: iso(at(1, 9, 10)) },
        { takenAt: iso(at(0, 17, 0)) },
        { takenAt: iso(at(1, 9, 0)) },
      ],
      (d) => `${d.getDate()}/${d.getMonth() + 1}`,
    );
    expect(groups.map((g) => [g.label, g.items.length])).toEqual([
      ['7/5 · 9:00', 3],
      ['6/5 · 17:00', 1],
    ]);
  });
});

describe('report groupings', () => {
  const now = at(2, 18);

  it('by task: a task title with the plural meta, a project without task with the singular', () => {
    const task = { taskId: 't1', task: { title: 'Landing page' } };
    const rows = groupByTask(
      [
        session(at(0, 9), at(0, 10), task),
        session(at(1, 9), at(1, 10), task),
        session(at(1, 13), at(1, 13, 30)),
      ],
      now,
    );
    expect(rows.map((r) => [r.label, r.seconds, r.meta])).toEqual([
      ['Landing page', 7200, '2 sessions'],
      ['Website (no task)', 1800, '1 session'],
    ]);
  });

  it('by task: a title missing from a record comes from another record or the projects', () => {
    const projects: Project[] = [
      {
        id: 'p1',
        name: 'Website',
        tasks: [
          { id: 't1', title: 'Landing page', status: 'todo' },
          { id: 't2', title: 'Pricing', status: 'done' },
        ],
      },
      { id: 'p2', name: 'Atlas', tasks: [] },
    ];
    // Records made on this device carry the task's id without its title, and may lack the project.
    const rows = groupByTask(
      [
        session(at(0, 9), at(0, 10), { taskId: 't1' }),
        session(at(0, 11), at(0, 12), { taskId: 't1', task: { title: 'Landing page' } }),
        session(at(1, 9), at(1, 9, 30), { taskId: 't2' }),
        session(at(1, 10), at(1, 10, 20), { taskId: 'gone' }),
        session(at(1, 11), at(1, 11, 10), { projectId: 'p2', project: null }),
      ],
      now,
      projects,
    );
    expect(rows.map((r) => [r.label, r.seconds, r.meta])).toEqual([
      ['Landing page', 7200, '2 sessions'],
      ['Pricing', 1800, '1 session'],
      ['Website · unknown task', 1200, '1 session'],
      ['Atlas (no task)', 600, '1 session'],
    ]);
  });

  it('by day: begun days with time, largest first, counting the sessions of each day', () => {
    const rows = groupByDay(
      [session(at(0, 23), at(1, 1)), session(at(1, 9), at(1, 12)), session(at(2, 9), at(2, 9, 30))],
      now,
    );
    expect(rows.map((r) => [r.label, r.seconds, r.meta])).toEqual([
      [
        at(1, 0).toLocaleDateString(undefined, { weekday: 'long', month: 'short', day: 'numeric' }),
        4 * 3600,
        '2 sessions',
      ],
      [
        at(0, 0).toLocaleDateString(undefined, { weekday: 'long', month: 'short', day: 'numeric' }),
        3600,
        '1 session',
      ],
      [
        at(2, 0).toLocaleDateString(undefined, { weekday: 'long', month: 'short', day: 'numeric' }),
        1800,
        '1 session',
      ],
    ]);
  });

  it('splits tracked and manual time in total and per day', () => {
    const { total, days } = trackedManual(
      [session(at(0, 9), at(0, 11)), session(at(1, 9), at(1, 10), { isManual: true })],
      now,
    );
    expect(total).toEqual({ tracked: 7200, manual: 3600 });
    expect(days.slice(0, 3)).toEqual([
      { tracked: 7200, manual: 0 },
      { tracked: 0, manual: 3600 },
      { tracked: 0, manual: 0 },
    ]);
  });
});
