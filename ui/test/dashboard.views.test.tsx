import { render, screen, waitFor, within } from '@testing-library/preact';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Project, Session } from '../src/service/types';
import type { TimerController, TimerState } from '../src/timer/controller';
import { Dashboard } from '../src/views/dashboard/Dashboard';
import { Projects } from '../src/views/dashboard/Projects';
import { Reports } from '../src/views/dashboard/Reports';
import { TimerContext } from '../src/views/timer/context';
import { installFakeBridge } from './fakeBridge';
import { installFakeFetch, json } from './fakeFetch';

const hour = 3_600_000;

// A Wednesday noon, so that sessions of "an hour ago" always fall in this week.
beforeEach(() => {
  vi.useFakeTimers({ now: new Date(2024, 4, 8, 12), toFake: ['Date'] });
});

function frame(
  view: preact.JSX.Element,
  data: { projects?: Project[]; serviceWeek?: Session[]; weekTarget?: number },
  refreshMain = vi.fn(async () => {}),
) {
  const state = {
    projects: data.projects ?? [],
    serviceWeek: data.serviceWeek ?? [],
    localSessions: [],
    activeSession: null,
    elapsed: 0,
    awaySpans: [],
    weekTarget: data.weekTarget ?? 144_000,
    minute: 0,
  } as unknown as TimerState;
  const controller = { refreshMain } as unknown as TimerController;
  return render(
    <TimerContext.Provider value={{ controller, state }}>{view}</TimerContext.Provider>,
  );
}

/** A session of this week that ended an hour ago and lasted `hours`. */
function recent(id: string, hours: number, extra: Partial<Session> = {}): Session {
  const end = Date.now() - hour;
  return {
    id,
    projectId: 'p1',
    startedAt: new Date(end - hours * hour).toISOString(),
    endedAt: new Date(end).toISOString(),
    project: { id: 'p1', name: 'Website' },
    ...extra,
  };
}

/**
 * A week with 1 h 30 m tracked, a 20-minute request an admin approved, and two 30-minute requests
 * that do not count: one waiting for an admin and one refused.
 */
const withRequests = (): Session[] => [
  recent('t', 1.5),
  recent('ok', 1 / 3, { isManual: true, approvalState: 'approved' }),
  recent('wait', 0.5, { isManual: true, approvalState: 'pending' }),
  recent('no', 0.5, { isManual: true, approvalState: 'rejected' }),
];

describe('the dashboard', () => {
  it('greets the member and shows the service figures; a failure leaves only its figure empty', async () => {
    installFakeBridge();
    const fetch = installFakeFetch();
    fetch.route('GET', '/auth/me', () => json(200, { email: 'dana.k@example.com' }));
    fetch.routeAnyQuery('GET', '/reports/summary', () =>
      json(200, { totalSeconds: 3600, activitySeconds: 72_000, avgActivityPct: 64 }),
    );
    fetch.routeAnyQuery('GET', '/screenshots', () => json(500, { error: 'down' }));
    frame(<Dashboard />, {
      projects: [
        {
          id: 'p1',
          name: 'Website',
          tasks: [{ id: 't', title: 'Ship', status: 'done', priority: 'high' }],
        },
        { id: 'p2', name: 'Old', archivedAt: '2024-01-01T00:00:00.000Z' },
      ],
      serviceWeek: [],
    });
    expect(await screen.findByText(/Welcome back, dana\.k/)).toBeInTheDocument();
    expect(screen.getByText('D')).toHaveClass('avatar');
    await waitFor(() => expect(screen.getByTestId('card-activity')).toHaveTextContent('20h 0m'));
    expect(screen.getByText('64% active')).toBeInTheDocument();
    expect(screen.getByTestId('card-projects')).toHaveTextContent('1');
    expect(screen.getByTestId('card-tasks')).toHaveTextContent('1');
    expect(screen.getByText('of 40h 0m target')).toBeInTheDocument();
    // Half of the week's 40-hour target.
    const fill = screen.getByTestId('gauge-fill');
    expect(Number(fill.getAttribute('stroke-dasharray')!.split(' ')[0])).toBeCloseTo(
      Math.PI * 82 * 0.5,
    );
    expect(
      screen.getByText('No screenshots yet — they appear here while tracking.'),
    ).toBeInTheDocument();
    expect(screen.getByText('No tracked time this week.')).toBeInTheDocument();
    const task = within(screen.getByTestId('task-lines')).getByText('Ship').closest('li')!;
    expect(task).toHaveTextContent('◉ShipWebsitehigh');
  });

  it('without any answer greets "there" and leaves the figures empty', async () => {
    installFakeBridge();
    installFakeFetch();
    frame(<Dashboard />, {});
    expect(await screen.findByText(/Welcome back, there/)).toBeInTheDocument();
    expect(screen.getByText('U')).toHaveClass('avatar');
    expect(screen.getByTestId('card-activity')).toHaveTextContent('—');
    expect(screen.queryByTestId('gauge-fill')).toBeNull();
  });

  it('switches to the activity tab from the recent screenshots', async () => {
    installFakeBridge();
    const fetch = installFakeFetch();
    fetch.routeAnyQuery('GET', '/screenshots', () =>
      json(200, {
        items: [
          {
            id: 'a',
            url: 'http://127.0.0.1:3099/a.webp',
            thumbUrl: 'http://127.0.0.1:3099/a-small.webp',
            takenAt: new Date().toISOString(),
            activityPct: 49.6,
            monitorIndex: 0,
          },
          {
            id: 'c',
            url: 'http://127.0.0.1:3099/c.webp',
            takenAt: new Date().toISOString(),
            activityPct: 80,
            monitorIndex: 0,
          },
          {
            id: 'b',
            url: null,
            takenAt: new Date().toISOString(),
            activityPct: 49.4,
            monitorIndex: 1,
          },
        ],
      }),
    );
    const onSelectTab = vi.fn();
    const user = userEvent.setup();
    frame(<Dashboard onSelectTab={onSelectTab} />, {});
    const shots = await screen.findByTestId('recent-shots');
    expect(within(shots).getByText('50%')).toHaveClass('is-low');
    expect(within(shots).getByText('49%')).toHaveClass('is-low');
    expect(within(shots).getByText('n/a')).toBeInTheDocument();
    // The small copy where the service offers one, else the screenshot itself.
    expect(
      within(shots)
        .getAllByRole('button')
        .map((b) => b.querySelector('img')?.getAttribute('src') ?? null),
    ).toEqual(['http://127.0.0.1:3099/a-small.webp', 'http://127.0.0.1:3099/c.webp', null]);
    await user.click(within(shots).getAllByRole('button')[0]!);
    expect(onSelectTab).toHaveBeenLastCalledWith('activity');
    await user.click(screen.getByRole('button', { name: 'View activity →' }));
    expect(onSelectTab).toHaveBeenCalledTimes(2);
  });

  it('leaves pending and rejected requests out of the week total, the day bars and the projects', async () => {
    installFakeBridge();
    installFakeFetch();
    frame(<Dashboard />, { serviceWeek: withRequests() });
    expect(screen.getByTestId('card-total')).toHaveTextContent(/^1h 50m$/);
    expect(within(screen.getByTestId('line-chart')).getByRole('img')).toHaveAccessibleName(
      expect.stringContaining('Wed · 1h 50m,'),
    );
    expect(within(screen.getByTestId('project-lines')).getByRole('listitem')).toHaveTextContent(
      'Website1h 50m',
    );
    const cells = within(screen.getByTestId('hours-grid')).getAllByRole('img');
    const minutes = cells.reduce(
      (sum, c) => sum + Number(/· (\d+)m$/.exec(c.getAttribute('aria-label')!)![1]),
      0,
    );
    expect(minutes).toBe(110);
  });

  it('loads again when the week changes', async () => {
    installFakeBridge();
    const fetch = installFakeFetch();
    const view = frame(<Dashboard />, { serviceWeek: [] });
    await waitFor(() => expect(fetch.requestsTo('GET', '/auth/me')).toHaveLength(1));
    const state = {
      serviceWeek: [recent('s1', 2)],
      localSessions: [],
      projects: [],
      activeSession: null,
      elapsed: 0,
      awaySpans: [],
      weekTarget: 144_000,
      minute: 0,
    } as unknown as TimerState;
    view.rerender(
      <TimerContext.Provider value={{ controller: {} as TimerController, state }}>
        <Dashboard />
      </TimerContext.Provider>,
    );
    await waitFor(() => expect(fetch.requestsTo('GET', '/auth/me')).toHaveLength(2));
    expect(screen.getByTestId('project-lines')).toHaveTextContent('Website');
  });
});

describe('the report', () => {
  it('shows the cards and groups by project, day and task', async () => {
    installFakeBridge();
    const fetch = installFakeFetch();
    fetch.routeAnyQuery('GET', '/reports/summary', () =>
      json(200, { totalSeconds: 5400, activitySeconds: 0, avgActivityPct: 55 }),
    );
    fetch.routeAnyQuery('GET', '/reports/by-project', () =>
      json(200, [
        { project: 'Small', totalSeconds: 600 },
        { project: 'Website', totalSeconds: 5400, avgActivityPct: 55 },
      ]),
    );
    const user = userEvent.setup();
    frame(<Reports />, {
      serviceWeek: [
        recent('a', 1, { taskId: 't1', task: { title: 'Landing' } }),
        recent('m', 0.5, { isManual: true }),
      ],
    });
    await waitFor(() => expect(screen.getByTestId('report-total')).toHaveTextContent('1h 30m'));
    expect(screen.getByTestId('report-activity')).toHaveTextContent('55%');
    expect(screen.getByTestId('report-tracked')).toHaveTextContent('1h 0m');
    expect(screen.getByTestId('report-manual')).toHaveTextContent('30m');
    const rows = () =>
      within(screen.getByTestId('group-rows'))
        .getAllByRole('listitem')
        .map((li) => li.textContent);
    expect(rows()).toEqual(['Website1h 30m · 55%', 'Small10m · —']);

    await user.click(screen.getByRole('button', { name: /^Group data by/ }));
    await user.click(screen.getByRole('option', { name: /Task/ }));
    expect(rows()).toEqual(['Landing1h 0m · 1 session', 'Website (no task)30m · 1 session']);
    await user.click(screen.getByRole('button', { name: /^Group data by/ }));
    await user.click(screen.getByRole('option', { name: /Day/ }));
    expect(rows()).toHaveLength(1);
    expect(rows()[0]).toMatch(/1h 30m · 2 sessions$/);
  });

  it('counts a pending or rejected request in no figure, so Total is Tracked plus Manual', async () => {
    installFakeBridge();
    const fetch = installFakeFetch();
    // The service leaves requests out until they are approved: 1 h 30 m tracked + 20 m approved.
    fetch.routeAnyQuery('GET', '/reports/summary', () => json(200, { totalSeconds: 6600 }));
    const user = userEvent.setup();
    frame(<Reports />, { serviceWeek: withRequests() });
    await waitFor(() => expect(screen.getByTestId('report-total')).toHaveTextContent(/^1h 50m$/));
    expect(screen.getByTestId('report-tracked')).toHaveTextContent(/^1h 30m$/);
    expect(screen.getByTestId('report-manual')).toHaveTextContent(/^20m$/);
    expect(screen.getByRole('img', { name: /^Wed:/ })).toHaveAccessibleName(
      'Wed: 1h 30m tracked, 20m manual',
    );
    const rows = () =>
      within(screen.getByTestId('group-rows'))
        .getAllByRole('listitem')
        .map((li) => li.textContent);
    await user.click(screen.getByRole('button', { name: /^Group data by/ }));
    await user.click(screen.getByRole('option', { name: /Task/ }));
    expect(rows()).toEqual(['Website (no task)1h 50m · 2 sessions']);
    await user.click(screen.getByRole('button', { name: /^Group data by/ }));
    await user.click(screen.getByRole('option', { name: /Day/ }));
    expect(rows()[0]).toMatch(/1h 50m · 2 sessions$/);
  });

  it("takes a task's title from the projects when this device's record lacks it", async () => {
    installFakeBridge();
    installFakeFetch();
    const user = userEvent.setup();
    frame(<Reports />, {
      projects: [
        { id: 'p1', name: 'Website', tasks: [{ id: 't1', title: 'Landing', status: 'todo' }] },
      ],
      serviceWeek: [recent('a', 1, { taskId: 't1' }), recent('b', 0.5)],
    });
    await user.click(screen.getByRole('button', { name: /^Group data by/ }));
    await user.click(screen.getByRole('option', { name: /Task/ }));
    expect(
      within(screen.getByTestId('group-rows'))
        .getAllByRole('listitem')
        .map((li) => li.textContent),
    ).toEqual(['Landing1h 0m · 1 session', 'Website (no task)30m · 1 session']);
  });

  it('says so when the week has no time', async () => {
    installFakeBridge();
    installFakeFetch();
    frame(<Reports />, {});
    expect(await screen.findAllByText('No tracked time this week.')).toHaveLength(1);
    expect(screen.getByTestId('report-manual')).toHaveTextContent('—');
    expect(screen.getByTestId('report-total')).toHaveTextContent('—');
  });
});

describe('the task board', () => {
  const board: Project[] = [
    {
      id: 'p1',
      name: 'Website',
      tasks: [
        { id: 't1', title: 'Draft', status: 'todo' },
        { id: 't2', title: 'Build', status: 'in_progress' },
        { id: 't3', title: 'Ship', status: 'done' },
      ],
    },
    { id: 'p2', name: 'Archive', archivedAt: '2024-01-01T00:00:00.000Z', tasks: [] },
  ];

  it.each([
    ['Mark Draft done', 't1', 'done'],
    ['Reopen Ship', 't3', 'todo'],
  ])('%s sends the new status, then refreshes the main frame', async (label, id, status) => {
    installFakeBridge();
    const fetch = installFakeFetch();
    fetch.route('PATCH', `/tasks/${id}`, () => json(200, {}));
    const refresh = vi.fn(async () => {});
    const user = userEvent.setup();
    frame(<Projects />, { projects: board }, refresh);
    await user.click(screen.getByRole('button', { name: label }));
    await waitFor(() => expect(refresh).toHaveBeenCalled());
    expect(fetch.requestsTo('PATCH', `/tasks/${id}`).map((r) => r.body)).toEqual([{ status }]);
  });

  it('moves by the arrows of each column', async () => {
    installFakeBridge();
    const fetch = installFakeFetch();
    fetch.routeAnyQuery('PATCH', '/tasks/t1', () => json(200, {}));
    fetch.routeAnyQuery('PATCH', '/tasks/t2', () => json(200, {}));
    fetch.routeAnyQuery('PATCH', '/tasks/t3', () => json(200, {}));
    const user = userEvent.setup();
    frame(<Projects />, { projects: board });
    const column = (name: string) => screen.getByRole('group', { name });
    expect(within(column('To Do')).queryByRole('button', { name: 'Move left' })).toBeNull();
    expect(within(column('Done')).queryByRole('button', { name: 'Move right' })).toBeNull();
    await user.click(within(column('To Do')).getByRole('button', { name: 'Move right' }));
    await user.click(within(column('In Progress')).getByRole('button', { name: 'Move left' }));
    await user.click(within(column('In Progress')).getByRole('button', { name: 'Move right' }));
    await user.click(within(column('Done')).getByRole('button', { name: 'Move left' }));
    await waitFor(() => expect(fetch.requests).toHaveLength(4));
    expect(fetch.requests.map((r) => `${r.path} ${(r.body as { status: string }).status}`)).toEqual(
      ['/tasks/t1 in_progress', '/tasks/t2 todo', '/tasks/t2 done', '/tasks/t3 in_progress'],
    );
  });

  it('shows the counts, hides archived projects and adds a trimmed task', async () => {
    installFakeBridge();
    const fetch = installFakeFetch();
    fetch.route('POST', '/projects/p1/tasks', () => json(201, {}));
    const refresh = vi.fn(async () => {});
    const user = userEvent.setup();
    frame(<Projects />, { projects: board }, refresh);
    expect(screen.getByText('1/3 done')).toBeInTheDocument();
    expect(screen.queryByText('Archive')).toBeNull();
    const add = screen.getByRole('button', { name: 'Add task' });
    const field = screen.getByRole('textbox', { name: 'Add a task to Website' });
    expect(field).toHaveAttribute('placeholder', 'Add a task…');
    expect(add).toBeDisabled();
    await user.type(field, '   ');
    expect(add).toBeDisabled();
    await user.type(field, ' Write docs {Enter}');
    await waitFor(() => expect(field).toHaveValue(''));
    expect(fetch.requestsTo('POST', '/projects/p1/tasks').map((r) => r.body)).toEqual([
      { title: 'Write docs' },
    ]);
    expect(refresh).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['a move', 'PATCH', '/tasks/t1', json(404, { error: 'Task not found' }), 'Task not found'],
    [
      'an add',
      'POST',
      '/projects/p1/tasks',
      json(409, { error: 'Project is archived' }),
      'Project is archived',
    ],
  ])(
    'shows the service message when %s fails, keeping the text typed',
    async (what, method, path, answer, text) => {
      installFakeBridge();
      const fetch = installFakeFetch();
      fetch.route(method, path, () => answer);
      const refresh = vi.fn(async () => {});
      const user = userEvent.setup();
      frame(<Projects />, { projects: board }, refresh);
      if (what === 'a move') {
        await user.click(screen.getByRole('button', { name: 'Mark Draft done' }));
      } else {
        await user.type(screen.getByRole('textbox'), 'New{Enter}');
      }
      expect(await screen.findByTestId('board-error')).toHaveTextContent(text);
      expect(refresh).not.toHaveBeenCalled();
      if (what === 'an add') expect(screen.getByRole('textbox')).toHaveValue('New');
    },
  );

  it('says so when there are no active projects', () => {
    installFakeBridge();
    installFakeFetch();
    frame(<Projects />, { projects: [board[1]!] });
    expect(screen.getByText('No projects yet.')).toBeInTheDocument();
    expect(screen.getByRole('heading', { name: 'Projects & Tasks' })).toBeInTheDocument();
  });
});
