// The time-request dialog and its time-of-day picker, against the fake service. Only the wall
// clock is fake, so that the dialog's "now" is fixed while answers and input run normally.
import { fireEvent, render, screen, waitFor, within } from '@testing-library/preact';
import userEvent from '@testing-library/user-event';
import { useState } from 'preact/hooks';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { Project, Session } from '../src/service/types';
import { storeToken } from '../src/state/token';
import { RequestTimeDialog } from '../src/views/timesheets/RequestTimeDialog';
import { TimeOfDayPicker } from '../src/views/timesheets/TimeOfDayPicker';
import { installFakeFetch, json, networkFailure, type FakeFetch } from './fakeFetch';

const local = (y: number, mo: number, d: number, h = 0, mi = 0) => new Date(y, mo - 1, d, h, mi);
const iso = (y: number, mo: number, d: number, h = 0, mi = 0) =>
  local(y, mo, d, h, mi).toISOString();

/** Wednesday 12 March 2025, 14:07 local time. */
const OPENED = local(2025, 3, 12, 14, 7);

function useFakeClock(at: Date) {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(at);
}

describe('the time-of-day picker', () => {
  function Harness({ initial = '09:00', onChange = (_: string) => {} }) {
    const [value, setValue] = useState(initial);
    return (
      <>
        <TimeOfDayPicker
          label="From"
          testId="from"
          value={value}
          onChange={(v) => {
            setValue(v);
            onChange(v);
          }}
        />
        <p data-testid="value">{value}</p>
        <button type="button">elsewhere</button>
      </>
    );
  }

  test('focusing opens the quarter hours with the value marked; choosing one sets it and closes', async () => {
    const user = userEvent.setup();
    const onChange = vi.fn();
    render(<Harness initial="13:15" onChange={onChange} />);
    const field = screen.getByTestId('from');
    expect(field).toHaveAttribute('placeholder', 'HH:MM');
    expect(field).toHaveAttribute('inputmode', 'numeric');
    await user.click(field);
    const options = screen.getAllByRole('option');
    expect(options).toHaveLength(96);
    expect(options[0]).toHaveTextContent('00:00');
    expect(options[95]).toHaveTextContent('23:45');
    expect(screen.getByRole('option', { selected: true })).toHaveTextContent('13:15');
    await user.click(screen.getByRole('option', { name: '17:45' }));
    expect(onChange).toHaveBeenCalledWith('17:45');
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(field).toHaveValue('17:45');
  });

  test.each([
    ['7', '07:00'],
    ['7.3', '07:30'],
    ['9:5', '09:50'],
    ['930', '09:30'],
    ['1745', '17:45'],
    ['24:00', '09:00'],
    ['12:60', '09:00'],
    ['abc', '09:00'],
    ['', '09:00'],
  ])('typing %j and leaving the field leaves %s', async (typed, value) => {
    const user = userEvent.setup();
    render(<Harness />);
    const field = screen.getByTestId('from');
    await user.clear(field);
    if (typed) await user.type(field, typed);
    await user.click(screen.getByRole('button', { name: 'elsewhere' }));
    expect(screen.getByTestId('value')).toHaveTextContent(value);
    expect(field).toHaveValue(value);
    expect(screen.queryByRole('listbox')).toBeNull();
  });

  test('Enter commits and closes; Escape puts the value back and closes', async () => {
    const user = userEvent.setup();
    render(<Harness />);
    const field = screen.getByTestId('from');
    await user.clear(field);
    await user.type(field, '1030{Enter}');
    expect(screen.getByTestId('value')).toHaveTextContent('10:30');
    expect(field).toHaveValue('10:30');
    expect(screen.queryByRole('listbox')).toBeNull();

    await user.click(field);
    await user.clear(field);
    await user.type(field, '11');
    expect(screen.getByRole('listbox')).toBeInTheDocument();
    await user.keyboard('{Escape}');
    expect(field).toHaveValue('10:30');
    expect(screen.getByTestId('value')).toHaveTextContent('10:30');
    expect(screen.queryByRole('listbox')).toBeNull();
  });

  test('a mouse press outside closes the list', async () => {
    render(<Harness />);
    fireEvent.focus(screen.getByTestId('from'));
    expect(screen.getByRole('listbox')).toBeInTheDocument();
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole('listbox')).toBeNull();
  });
});

describe('the time-request dialog', () => {
  let service: FakeFetch;
  const projects: Project[] = [
    {
      id: 'p1',
      name: 'Atlas',
      clientTag: 'ACME',
      tasks: [
        { id: 't1', title: 'Design', status: 'in_progress' },
        { id: 't2', title: 'Shipped', status: 'done' },
      ],
    },
    { id: 'p2', name: 'Borealis', tasks: [{ id: 't3', title: 'Done long ago', status: 'done' }] },
    { id: 'p3', name: 'Old', archivedAt: iso(2024, 1, 1) },
  ];
  const today: Session[] = [
    {
      id: 's1',
      projectId: 'p1',
      startedAt: iso(2025, 3, 12, 13, 30),
      endedAt: iso(2025, 3, 12, 13, 50),
      project: { id: 'p1', name: 'Atlas' },
    },
    {
      id: 's0',
      projectId: 'p2',
      startedAt: iso(2025, 3, 12, 8),
      endedAt: iso(2025, 3, 12, 9),
      isManual: true,
      approvalState: 'approved',
      project: { id: 'p2', name: 'Borealis' },
    },
    {
      id: 'sx',
      projectId: 'p2',
      startedAt: iso(2025, 3, 12, 10),
      endedAt: iso(2025, 3, 12, 11),
      isManual: true,
      approvalState: 'rejected',
    },
  ];
  const dayQuery = (y: number, mo: number, d: number) =>
    `/sessions?from=${iso(y, mo, d)}&to=${iso(y, mo, d + 1)}`;

  beforeEach(() => {
    useFakeClock(OPENED);
    storeToken('token-1');
    service = installFakeFetch();
    service.route('GET', '/projects', () => json(200, projects));
    service.routeAnyQuery('GET', '/sessions', () => json(200, []));
    service.route('GET', dayQuery(2025, 3, 12), () => json(200, today));
  });

  afterEach(() => {
    vi.useRealTimers();
  });

  function open(admin = false) {
    const onClose = vi.fn();
    const onAdded = vi.fn();
    render(<RequestTimeDialog admin={admin} onClose={onClose} onAdded={onAdded} />);
    return { onClose, onAdded };
  }

  const user = () => userEvent.setup();

  async function chooseProject(u: ReturnType<typeof user>, label: string) {
    await u.click(screen.getByRole('button', { name: /^Project:/ }));
    await u.click(screen.getByRole('option', { name: new RegExp(label) }));
  }

  test('opened at 14:07 it proposes today from 13:05 to 14:05 and shows the day with the clash', async () => {
    open();
    expect(screen.getByRole('dialog', { name: 'Request time' })).toBeInTheDocument();
    expect(screen.getByText('Loading projects…')).toBeInTheDocument();
    await screen.findByTestId('request-from');
    expect(screen.getByRole('button', { name: 'Date: 12/03/2025' })).toBeInTheDocument();
    expect(screen.getByTestId('request-from')).toHaveValue('13:05');
    expect(screen.getByTestId('request-to')).toHaveValue('14:05');
    expect(screen.getByRole('button', { name: /^Project:/ })).toHaveTextContent('Choose a project');

    const day = await screen.findByText('Already logged');
    const lines = within(day.parentElement!).getAllByRole('listitem');
    // Rejected entries are left out; the rest come in start order, the clash marked.
    expect(lines.map((l) => l.textContent)).toEqual([
      '08:00–09:00 · Borealis (manual)',
      '13:30–13:50 · Atlas (overlaps)',
    ]);
    expect(screen.getByTestId('request-clash')).toHaveTextContent('13:30–13:50 · Atlas');
    expect(service.requestsTo('GET', dayQuery(2025, 3, 12))).toHaveLength(1);

    // Archived projects are not offered; a tag is part of the label.
    const u = user();
    await u.click(screen.getByRole('button', { name: /^Project:/ }));
    expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual([
      '✓Choose a project',
      'Atlas · ACME',
      'Borealis',
    ]);
  });

  test('opened in the first minutes of a day it shows no problem before the member acts', async () => {
    vi.setSystemTime(local(2025, 3, 12, 0, 3));
    open();
    await screen.findByTestId('request-from');
    expect(screen.getByRole('button', { name: 'Date: 11/03/2025' })).toBeInTheDocument();
    expect(screen.getByTestId('request-from')).toHaveValue('23:00');
    expect(screen.getByTestId('request-to')).toHaveValue('00:00');
    expect(screen.queryByTestId('request-problem')).toBeNull();
    expect(screen.getByTestId('request-preview')).toHaveTextContent(
      '1h · ends next day · sent to an admin to approve',
    );
  });

  test('a member sends a request; the service answer is handed on and the dialog closes', async () => {
    const created: Session = {
      id: 'm1',
      projectId: 'p1',
      startedAt: iso(2025, 3, 11, 22),
      endedAt: iso(2025, 3, 12, 1),
      isManual: true,
      approvalState: 'pending',
    };
    service.route('POST', '/sessions/manual', () => json(201, created));
    const { onAdded, onClose } = open();
    const u = user();
    await screen.findByTestId('request-from');
    await u.click(screen.getByRole('button', { name: 'Date: 12/03/2025' }));
    await u.click(screen.getByRole('button', { name: /11 March 2025/ }));
    const from = screen.getByTestId('request-from');
    await u.clear(from);
    await u.type(from, '22{Enter}');
    const to = screen.getByTestId('request-to');
    await u.clear(to);
    await u.type(to, '1{Enter}');
    await chooseProject(u, 'Atlas');
    // Only tasks that are not done are offered.
    await u.click(screen.getByRole('button', { name: /^Task:/ }));
    expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual(['✓No task', 'Design']);
    await u.click(screen.getByRole('option', { name: /Design/ }));

    const send = screen.getByRole('button', { name: 'Send request' });
    expect(send).toBeDisabled();
    await u.type(screen.getByTestId('request-reason'), '  Offline at the client site  ');
    expect(screen.getByTestId('request-preview')).toHaveTextContent(
      '3h · ends next day · sent to an admin to approve',
    );
    expect(send).toBeEnabled();
    await u.click(send);

    await waitFor(() => expect(onAdded).toHaveBeenCalledWith(created));
    expect(onClose).toHaveBeenCalled();
    expect(service.requestsTo('POST', '/sessions/manual')[0]!.body).toEqual({
      projectId: 'p1',
      taskId: 't1',
      startedAt: iso(2025, 3, 11, 22),
      endedAt: iso(2025, 3, 12, 1),
      manualReason: 'Offline at the client site',
    });
  });

  test('an admin adds time that counts at once, without a task', async () => {
    service.route('GET', '/projects', () => json(200, [projects[1]]));
    service.route('POST', '/sessions/manual', () => json(201, { id: 'm2' }));
    const { onAdded } = open(true);
    const u = user();
    await screen.findByTestId('request-from');
    // The only project is chosen already, and it has no open task to offer.
    expect(screen.getByRole('button', { name: /^Project:/ })).toHaveTextContent('Borealis');
    expect(screen.queryByRole('button', { name: 'Task' })).toBeNull();
    await u.type(screen.getByTestId('request-reason'), 'Forgot to start');
    expect(screen.getByTestId('request-preview')).toHaveTextContent(
      '1h · counts immediately, signed with your name',
    );
    await u.click(screen.getByRole('button', { name: 'Add time' }));
    await waitFor(() => expect(onAdded).toHaveBeenCalledWith({ id: 'm2' }));
    const body = service.requestsTo('POST', '/sessions/manual')[0]!.body as Record<string, unknown>;
    expect(body).not.toHaveProperty('taskId');
    expect(body).toMatchObject({ projectId: 'p2', startedAt: iso(2025, 3, 12, 13, 5) });
  });

  test('changing the project resets the task', async () => {
    const u = user();
    open();
    await screen.findByTestId('request-from');
    await chooseProject(u, 'Atlas');
    await u.click(screen.getByRole('button', { name: /^Task:/ }));
    await u.click(screen.getByRole('option', { name: /Design/ }));
    await chooseProject(u, 'Borealis');
    await chooseProject(u, 'Atlas');
    expect(screen.getByRole('button', { name: /^Task:/ })).toHaveTextContent('No task');
  });

  test.each([
    ['equal times', '10:00', '10:00', 'The end has to be after the start.'],
    [
      'an end in the future',
      '14:00',
      '14:30',
      "That ends in the future — request time once you've worked it.",
    ],
  ])('%s is a problem that blocks sending', async (_, fromText, toText, problem) => {
    const u = user();
    open();
    await screen.findByTestId('request-from');
    await chooseProject(u, 'Borealis');
    await u.type(screen.getByTestId('request-reason'), 'Why');
    const from = screen.getByTestId('request-from');
    await u.clear(from);
    await u.type(from, `${fromText}{Enter}`);
    const to = screen.getByTestId('request-to');
    await u.clear(to);
    await u.type(to, `${toText}{Enter}`);
    expect(screen.getByTestId('request-problem')).toHaveTextContent(problem);
    expect(screen.queryByTestId('request-preview')).toBeNull();
    expect(screen.getByRole('button', { name: 'Send request' })).toBeDisabled();
  });

  test('a day 91 days back is refused by the dialog', async () => {
    const u = user();
    open();
    await screen.findByTestId('request-from');
    await chooseProject(u, 'Borealis');
    await u.type(screen.getByTestId('request-reason'), 'Why');
    await u.click(screen.getByRole('button', { name: 'Date: 12/03/2025' }));
    for (let i = 0; i < 3; i++)
      await u.click(screen.getByRole('button', { name: 'Previous month' }));
    await u.click(screen.getByRole('button', { name: /10 December 2024/ }));
    expect(screen.getByTestId('request-problem')).toHaveTextContent(
      "That's more than 90 days ago, which is too far back to add.",
    );
    expect(screen.getByRole('button', { name: 'Send request' })).toBeDisabled();
  });

  test.each([
    [
      'the service refusal',
      () => json(409, { error: 'That overlaps time already logged.', code: 'overlap' }, 'Conflict'),
      'That overlaps time already logged.',
    ],
    [
      'a lost connection',
      () => networkFailure(),
      "Couldn't send that request. Check your connection and try again.",
    ],
  ])('a failed send shows %s and keeps the dialog open', async (_, answer, shown) => {
    service.route('POST', '/sessions/manual', answer);
    const { onAdded, onClose } = open();
    const u = userEvent.setup();
    await screen.findByTestId('request-from');
    await chooseProject(u, 'Borealis');
    await u.type(screen.getByTestId('request-reason'), 'Why');
    await u.click(screen.getByRole('button', { name: 'Send request' }));
    // A network failure is retried with waits before it surfaces.
    expect(await screen.findByTestId('request-error', {}, { timeout: 5000 })).toHaveTextContent(
      shown,
    );
    expect(onAdded).not.toHaveBeenCalled();
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByRole('button', { name: 'Send request' })).toBeEnabled();
  });

  test('while sending nothing closes it; Escape, the overlay and Cancel do otherwise', async () => {
    let answer: (r: Response) => void = () => {};
    service.route('POST', '/sessions/manual', () => new Promise<Response>((r) => (answer = r)));
    const { onClose } = open();
    const u = user();
    await screen.findByTestId('request-from');
    await chooseProject(u, 'Borealis');
    await u.type(screen.getByTestId('request-reason'), 'Why');
    await u.click(screen.getByRole('button', { name: 'Send request' }));
    expect(await screen.findByRole('button', { name: 'Sending…' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Cancel' })).toBeDisabled();
    fireEvent.keyDown(window, { key: 'Escape' });
    fireEvent.click(screen.getByTestId('request-overlay'));
    expect(onClose).not.toHaveBeenCalled();

    answer(json(400, { error: 'No.' }, 'Bad Request'));
    await screen.findByText('No.');
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByTestId('request-overlay'));
    expect(onClose).toHaveBeenCalledTimes(2);
    await u.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(onClose).toHaveBeenCalledTimes(3);
  });

  test.each([['request-from'], ['request-to']])(
    'choosing a time from the list of %s closes the list, though the field sits in a label',
    async (testId) => {
      open();
      const u = user();
      const field = await screen.findByTestId(testId);
      await u.click(field);
      await u.click(screen.getByRole('option', { name: '11:30' }));
      expect(field).toHaveValue('11:30');
      expect(screen.queryByRole('listbox')).toBeNull();
      // Clicking the field again opens it again.
      await u.click(field);
      expect(screen.getByRole('listbox')).toBeInTheDocument();
    },
  );

  test('Escape that closes a list inside the dialog leaves the dialog open', async () => {
    const { onClose } = open();
    const u = user();
    await screen.findByTestId('request-from');
    await u.click(screen.getByRole('button', { name: /^Project:/ }));
    await u.keyboard('{Escape}');
    await u.click(screen.getByTestId('request-to'));
    await u.keyboard('{Escape}');
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByRole('dialog', { name: 'Request time' })).toBeInTheDocument();
  });

  test('without projects it says so and cannot send; a failed load counts as none', async () => {
    service.route('GET', '/projects', () => json(500, { error: 'boom' }));
    open();
    expect(
      await screen.findByText(
        'You’re not assigned to a project yet, and requested time is always logged against one. Ask an admin to assign you.',
      ),
    ).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Send request' })).toBeDisabled();
  });

  test('an answer for a day no longer chosen is dropped', async () => {
    let answerToday: (r: Response) => void = () => {};
    service.route(
      'GET',
      dayQuery(2025, 3, 12),
      () => new Promise<Response>((r) => (answerToday = r)),
    );
    service.route('GET', dayQuery(2025, 3, 11), () => json(200, []));
    open();
    const u = user();
    await screen.findByTestId('request-from');
    expect(screen.getByText('Checking this day…')).toBeInTheDocument();
    await u.click(screen.getByRole('button', { name: 'Date: 12/03/2025' }));
    await u.click(screen.getByRole('button', { name: /11 March 2025/ }));
    expect(await screen.findByText('Nothing logged on this day yet.')).toBeInTheDocument();
    answerToday(json(200, today));
    // Give the late answer every chance to land.
    await new Promise((r) => setTimeout(r, 20));
    expect(screen.queryByText('Already logged')).toBeNull();
    expect(screen.getByText('Nothing logged on this day yet.')).toBeInTheDocument();
  });

  test('clearing the date keeps the day, and days after today cannot be picked', async () => {
    open();
    const u = user();
    await screen.findByTestId('request-from');
    await u.click(screen.getByRole('button', { name: 'Date: 12/03/2025' }));
    expect(screen.getByRole('button', { name: /13 March 2025/ })).toBeDisabled();
    await u.click(screen.getByRole('button', { name: 'Clear' }));
    expect(screen.getByRole('button', { name: 'Date: 12/03/2025' })).toBeInTheDocument();
  });
});
