// The Timesheets tab against the fake service, with a fixed wall clock (Wednesday 12 March 2025,
// 18:00 in Europe/Berlin).
import { fireEvent, render, screen, waitFor, within } from '@testing-library/preact';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { formatTime } from '../src/lib/format';
import type { Session } from '../src/service/types';
import { storeRole } from '../src/state/settings';
import { storeToken } from '../src/state/token';
import type { TimerController, TimerState } from '../src/timer/controller';
import { TimerContext } from '../src/views/timer/context';
import { TimesheetsTab, TimesheetsView } from '../src/views/timesheets/TimesheetsView';
import { installFakeFetch, json, type FakeFetch } from './fakeFetch';

const local = (y: number, mo: number, d: number, h = 0, mi = 0) => new Date(y, mo - 1, d, h, mi);
const iso = (y: number, mo: number, d: number, h = 0, mi = 0) =>
  local(y, mo, d, h, mi).toISOString();
const NOW = local(2025, 3, 12, 18, 0);
/** A time of day as the page writes it in the test's locale. */
const t = (h: number, mi = 0) => formatTime(local(2025, 3, 12, h, mi));

function entry(id: string, from: string, to: string | null, extra: Partial<Session> = {}): Session {
  return {
    id,
    projectId: 'p1',
    startedAt: from,
    endedAt: to,
    project: { id: 'p1', name: 'Atlas' },
    ...extra,
  };
}

const WEEK: Session[] = [
  entry('tracked', iso(2025, 3, 10, 9), iso(2025, 3, 10, 11), {
    project: { id: 'p1', name: 'Atlas', clientTag: 'ACME' },
    task: { title: 'Design' },
  }),
  entry('tampered', iso(2025, 3, 10, 12), iso(2025, 3, 10, 13), { tamperSuspected: true }),
  entry('pending', iso(2025, 3, 11, 9), iso(2025, 3, 11, 10), {
    isManual: true,
    approvalState: 'pending',
    project: null,
  }),
  entry('rejected', iso(2025, 3, 11, 14), iso(2025, 3, 11, 16), {
    isManual: true,
    approvalState: 'rejected',
  }),
  entry('approved', iso(2025, 3, 12, 7), iso(2025, 3, 12, 7, 30), {
    isManual: true,
    approvalState: 'approved',
  }),
  entry('running', iso(2025, 3, 12, 16), null),
  entry('unfinished', iso(2025, 3, 12, 12), null, {
    abandoned: true,
    effectiveEndAt: iso(2025, 3, 12, 12, 45),
    workedSeconds: 2700,
  }),
];

let service: FakeFetch;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(NOW);
  storeToken('token-1');
  service = installFakeFetch();
  service.route('GET', '/projects', () => json(200, [{ id: 'p1', name: 'Atlas', tasks: [] }]));
  service.routeAnyQuery('GET', '/sessions', () => json(200, []));
});

afterEach(() => {
  vi.useRealTimers();
});

const figure = (id: string) => screen.getByTestId(`timesheets-${id}`).textContent;
const dayHeads = () => screen.queryAllByRole('heading', { level: 3 }).map((h) => h.textContent);
const rowOf = (id: string) => document.querySelector<HTMLElement>(`[data-entry="${id}"]`)!;

describe('the week', () => {
  test('shows its figures, its days newest first, and a row per entry', () => {
    render(<TimesheetsView week={WEEK} />);
    expect(screen.getByRole('heading', { name: 'Timesheets' })).toBeInTheDocument();
    // 2 h + 1 h + 1 h + 30 min + 2 h running + 45 min; the rejected 2 h left out.
    expect(screen.getByTestId('timesheets-range')).toHaveTextContent(
      /^Mar 10 – Mar 12 · 7h 15m total$/,
    );
    expect(figure('total')).toBe('7h 15m');
    expect(figure('tracked')).toBe('5h 45m');
    expect(figure('manual')).toBe('1h 30m');
    expect(figure('entries')).toBe('7');
    expect(dayHeads()).toEqual(['Wednesday, Mar 12', 'Tuesday, Mar 11', 'Monday, Mar 10']);

    // A day's sum includes its rejected entry.
    const tuesday = screen.getAllByTestId('sheet-day')[1]!;
    expect(within(tuesday).getByText('3h 0m')).toBeInTheDocument();
    // Rows of a day come newest first.
    expect(
      within(screen.getAllByTestId('sheet-day')[0]!)
        .getAllByTestId('sheet-row')
        .map((r) => r.dataset.entry),
    ).toEqual(['running', 'unfinished', 'approved']);
  });

  test.each([
    ['tracked', 'Atlas · ACME — Design', 'Tracked', 'ok', `${t(9)}–${t(11)}`, '2h 0m'],
    ['tampered', 'Atlas', 'Review', 'alert', `${t(12)}–${t(13)}`, '1h 0m'],
    ['pending', 'Unknown project', 'Pending', 'neutral', `${t(9)}–${t(10)}`, '1h 0m'],
    ['rejected', 'Atlas', 'Rejected', 'alert', `${t(14)}–${t(16)}`, '2h 0m'],
    ['approved', 'Atlas', 'Manual', 'neutral', `${t(7)}–${t(7, 30)}`, '30m'],
    ['running', 'Atlas', 'Tracked', 'ok', `${t(16)} · running`, '2h 0m'],
    ['unfinished', 'Atlas', 'Tracked', 'ok', `${t(12)}–${t(12, 45)} · unfinished`, '45m'],
  ])('the row of the %s entry', (id, project, type, tone, time, duration) => {
    render(<TimesheetsView week={WEEK} />);
    const cells = within(rowOf(id)).getAllByRole('cell');
    expect(cells.map((c) => c.textContent)).toEqual([project, type, time, duration]);
    expect(within(rowOf(id)).getByTestId('sheet-type')).toHaveClass(`type-badge--${tone}`);
  });

  test('the table has its column heads, and each day its timeline with manual entries marked', () => {
    render(<TimesheetsView week={WEEK} />);
    const monday = screen.getAllByTestId('sheet-day')[2]!;
    expect(
      within(monday)
        .getAllByRole('columnheader')
        .map((h) => h.textContent),
    ).toEqual(['Project · Task', 'Type', 'Time', 'Duration']);
    const wednesday = screen.getAllByTestId('sheet-day')[0]!;
    const bar = within(wednesday).getByTestId('sheet-timeline');
    const segs = [...bar.querySelectorAll<HTMLElement>('.sheet-timeline__seg')];
    expect(segs).toHaveLength(3);
    expect(segs.filter((s) => s.classList.contains('is-manual'))).toHaveLength(1);
    expect(wednesday.textContent).toContain('6a9a12p3p6p9p12a');
  });

  test('approvals keep what needs review; the figures follow', async () => {
    const user = userEvent.setup();
    render(<TimesheetsView week={WEEK} />);
    await user.click(screen.getByRole('tab', { name: 'Approvals' }));
    expect(screen.getByRole('tab', { name: 'Approvals' })).toHaveAttribute('aria-selected', 'true');
    expect(screen.getAllByTestId('sheet-row').map((r) => r.dataset.entry)).toEqual([
      'pending',
      'tampered',
    ]);
    expect(figure('total')).toBe('2h 0m');
    expect(figure('manual')).toBe('1h 0m');
    expect(figure('entries')).toBe('2');
  });

  test.each([
    ['edit', 'No time tracked in this range.'],
    ['approvals', 'Nothing awaiting review in this range.'],
  ])('an empty range in the %s view', async (mode, text) => {
    const user = userEvent.setup();
    render(<TimesheetsView week={[WEEK[0]!]} />);
    if (mode === 'approvals') await user.click(screen.getByRole('tab', { name: 'Approvals' }));
    else await user.click(screen.getByRole('button', { name: 'Today' }));
    expect(await screen.findByText(text)).toBeInTheDocument();
    expect(figure('manual')).toBe('—');
    expect(figure('entries')).toBe('0');
  });
});

describe('other ranges', () => {
  test('are loaded from the service, with "Loading…" meanwhile', async () => {
    let answer: (r: Response) => void = () => {};
    const query = `/sessions?from=${iso(2025, 3, 6)}&to=${new Date(2025, 2, 12, 23, 59, 59, 999).toISOString()}`;
    service.route('GET', query, () => new Promise<Response>((r) => (answer = r)));
    const user = userEvent.setup();
    render(<TimesheetsView week={WEEK} />);
    await user.click(screen.getByRole('button', { name: 'Last 7 days' }));
    expect(screen.getByText('Loading…')).toBeInTheDocument();
    // The week's figures are not passed off as the new range's while it loads.
    for (const id of ['total', 'tracked', 'manual', 'entries']) expect(figure(id)).toBe('…');
    expect(screen.getByTestId('timesheets-range')).toHaveTextContent('Mar 6 – Mar 12 · … total');
    answer(json(200, [entry('old', iso(2025, 3, 7, 9), iso(2025, 3, 7, 10))]));
    await waitFor(() => expect(dayHeads()).toEqual(['Friday, Mar 7']));
    expect(figure('total')).toBe('1h 0m');
    expect(screen.getByTestId('timesheets-range')).toHaveTextContent(
      'Mar 6 – Mar 12 · 1h 0m total',
    );
  });

  test('a failed load shows an empty range, and back on the week its list returns', async () => {
    service.routeAnyQuery('GET', '/sessions', () => json(500, { error: 'boom' }));
    const user = userEvent.setup();
    render(<TimesheetsView week={WEEK} />);
    await user.click(screen.getByRole('button', { name: 'Yesterday' }));
    expect(await screen.findByText('No time tracked in this range.')).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'This week' }));
    expect(figure('entries')).toBe('7');
  });

  test('a start after the end is shown as such, and the service is not asked', async () => {
    const user = userEvent.setup();
    render(<TimesheetsView week={WEEK} />);
    await user.click(screen.getByRole('button', { name: 'Custom' }));
    // Without an end the range ends today, so tomorrow's start lies after it.
    const sessionRequests = () => service.requests.filter((r) => r.path.startsWith('/sessions'));
    const asked = sessionRequests().length;
    await user.click(screen.getByRole('button', { name: /^Start date/ }));
    await user.click(screen.getByRole('button', { name: 'Thursday, 13 March 2025' }));
    expect(await screen.findByRole('alert')).toHaveTextContent(
      'The start date is after the end date.',
    );
    expect(screen.queryByText('No time tracked in this range.')).toBeNull();
    expect(figure('total')).toBe('—');
    expect(sessionRequests()).toHaveLength(asked);
  });

  test('a range the service refuses is shown as an error, not as an empty range', async () => {
    service.routeAnyQuery('GET', '/sessions', () =>
      json(400, { error: 'That range is too long.', code: 'invalid_query' }, 'Bad Request'),
    );
    const user = userEvent.setup();
    render(<TimesheetsView week={WEEK} />);
    await user.click(screen.getByRole('button', { name: 'Last month' }));
    expect(await screen.findByRole('alert')).toHaveTextContent(
      'Couldn’t show this range — That range is too long.',
    );
    expect(screen.queryByText('No time tracked in this range.')).toBeNull();
    expect(figure('entries')).toBe('—');
    await user.click(screen.getByRole('button', { name: 'This week' }));
    expect(screen.queryByRole('alert')).toBeNull();
    expect(figure('entries')).toBe('7');
  });

  test('an answer for a range no longer chosen is dropped', async () => {
    const answers: ((r: Response) => void)[] = [];
    service.routeAnyQuery('GET', '/sessions', () => new Promise<Response>((r) => answers.push(r)));
    const user = userEvent.setup();
    render(<TimesheetsView week={WEEK} />);
    await user.click(screen.getByRole('button', { name: 'Yesterday' }));
    await user.click(screen.getByRole('button', { name: 'Today' }));
    answers[1]!(json(200, []));
    expect(await screen.findByText('No time tracked in this range.')).toBeInTheDocument();
    answers[0]!(json(200, [entry('late', iso(2025, 3, 11, 9), iso(2025, 3, 11, 10))]));
    await new Promise((r) => setTimeout(r, 20));
    expect(screen.queryAllByTestId('sheet-row')).toHaveLength(0);
  });
});

describe('asking for time', () => {
  test.each([
    ['member', null, 'Request time'],
    ['owner', 'owner', 'Add time'],
    ['admin', 'admin', 'Add time'],
  ])('a%s sees "%s"', (_, role, label) => {
    if (role) storeRole(role);
    render(<TimesheetsView week={[]} />);
    expect(screen.getByTestId('timesheets-request')).toHaveTextContent(label);
  });

  test('an added request appears in its place as pending, replacing an older copy', async () => {
    const added = entry('pending', iso(2025, 3, 12, 9), iso(2025, 3, 12, 10, 30), {
      isManual: true,
      approvalState: 'pending',
    });
    service.route('POST', '/sessions/manual', () => json(201, added));
    const onEntryAdded = vi.fn();
    const user = userEvent.setup();
    render(<TimesheetsView week={WEEK} onEntryAdded={onEntryAdded} />);
    await user.click(screen.getByRole('button', { name: 'Request time' }));
    await screen.findByTestId('request-from');
    await user.type(screen.getByTestId('request-reason'), 'Offline');
    await user.click(screen.getByRole('button', { name: 'Send request' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(onEntryAdded).toHaveBeenCalledWith(added);
    expect(
      screen.getAllByTestId('sheet-row').filter((r) => r.dataset.entry === 'pending'),
    ).toHaveLength(1);
    expect(within(rowOf('pending')).getByTestId('sheet-type')).toHaveTextContent('Pending');
    expect(screen.getAllByTestId('sheet-day')[0]).toContainElement(rowOf('pending'));
  });
});

describe('inside the main frame', () => {
  function frame(state: Partial<TimerState>) {
    const controller = { refreshMain: vi.fn(async () => {}) } as unknown as TimerController;
    const full = { serviceWeek: [], localSessions: [], ...state } as TimerState;
    render(
      <TimerContext.Provider value={{ controller, state: full }}>
        <TimesheetsTab />
      </TimerContext.Provider>,
    );
    return controller;
  }

  test('the week is the service list with this device’s stopped sessions, a night into Monday included', () => {
    const night = entry('night', iso(2025, 3, 9, 22), iso(2025, 3, 10, 2), {
      workedSeconds: 13_500,
    });
    const open = entry('local', iso(2025, 3, 12, 8), null);
    const stopped = { ...open, endedAt: iso(2025, 3, 12, 9) };
    const lastWeek = entry('old', iso(2025, 3, 7, 9), iso(2025, 3, 7, 10));
    frame({ serviceWeek: [night, open, lastWeek], localSessions: [stopped] });
    expect(dayHeads()).toEqual(['Wednesday, Mar 12', 'Sunday, Mar 9']);
    expect(within(rowOf('local')).getAllByRole('cell')[2]).toHaveTextContent(`${t(8)}–${t(9)}`);
    expect(figure('total')).toBe('4h 45m');
  });

  test('an added entry makes the frame reload', async () => {
    service.route('POST', '/sessions/manual', () =>
      json(201, entry('m', iso(2025, 3, 12, 9), iso(2025, 3, 12, 10))),
    );
    const controller = frame({});
    const user = userEvent.setup();
    await user.click(screen.getByRole('button', { name: 'Request time' }));
    await screen.findByTestId('request-from');
    await user.type(screen.getByTestId('request-reason'), 'Offline');
    fireEvent.submit(screen.getByTestId('request-reason').closest('form')!);
    await waitFor(() => expect(controller.refreshMain).toHaveBeenCalled());
  });
});
