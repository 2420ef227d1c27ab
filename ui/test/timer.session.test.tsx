/**
 * The timer's session logic through the rendered frame: start, registration and its retries,
 * stop, row clicks, resume after a restart, the refused token, the elapsed display, the away and
 * sleep flow, capture health, notes and reminders. Fake bridge, fake service, fake timers.
 */
import { act, fireEvent, screen, within } from '@testing-library/preact';
import { describe, expect, it, vi } from 'vitest';
import { formatShortDate, formatTime } from '../src/lib/format';
import type { Session } from '../src/service/types';
import { KEYS } from '../src/state/storage';
import { json, networkFailure, noContent } from './fakeFetch';
import {
  advance,
  emit,
  notes,
  openTimer,
  project,
  requests,
  ring,
  rows,
  text,
  type Harness,
} from './timerHarness';

const ALPHA = project('p1', 'Alpha', {
  tasks: [
    { id: 't1', title: 'Done one', status: 'done' },
    { id: 't2', title: 'Open one', status: 'in_progress' },
    { id: 't3', title: 'Later one', status: 'todo' },
  ],
});
const BETA = project('p2', 'Beta');

function serviceSession(id: string, startedAt: Date, extra: Partial<Session> = {}): Session {
  return {
    id,
    projectId: 'p1',
    startedAt: startedAt.toISOString(),
    endedAt: null,
    project: { id: 'p1', name: 'Alpha' },
    ...extra,
  };
}

function deferred<T = unknown>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const started = (h: Harness) => h.bridge.callsOf('begin_capture');
const stops = (h: Harness, id?: string) =>
  requests(h.service, 'POST', '/sessions/').filter(
    (r) => r.path.endsWith('/stop') && (id === undefined || r.path === `/sessions/${id}/stop`),
  );
const beats = (h: Harness) =>
  requests(h.service, 'POST', '/sessions/').filter((r) => r.path.endsWith('/heartbeat'));
const registrations = (h: Harness) => requests(h.service, 'POST', '/sessions/start');
const activeId = (h: Harness) => started(h).at(-1)?.sessionId as string;
const stored = (key: string) => JSON.parse(window.localStorage.getItem(key) ?? 'null') as unknown;

async function click(element: HTMLElement) {
  act(() => element.click());
  await advance();
}

async function startAlpha(h: Harness) {
  await click(rows().find((r) => r.dataset.projectId === 'p1')!);
  return activeId(h);
}

describe('starting', () => {
  it('offline: capture begins at once, registration is retried every 20 s, heartbeat only then', async () => {
    let online = false;
    const h = await openTimer({
      projects: [ALPHA, BETA],
      routes: (service) =>
        service.route('POST', '/sessions/start', () => (online ? json(201, {}) : networkFailure())),
    });
    await click(ring());

    expect(started(h)).toHaveLength(1);
    expect(started(h)[0]).toMatchObject({
      token: 'tok',
      backend: 'http://127.0.0.1:3099',
      screenshotsPerBlock: 2,
      blur: false,
      idleMinutes: 5,
      baseElapsedSecs: 0,
    });
    expect(text('toast')).toBe('Tracking Alpha');
    expect(notes(h)).toContain('Started timer for project Alpha');
    expect(h.bridge.callsOf('set_tracking_indicator')).toEqual([{ active: true }]);
    expect(text('timer-status')).toBe('Tracking');
    expect(ring()).toHaveAccessibleName('Stop tracking');

    // The request helper's own three attempts fail within 2.4 s; then 20 s until the next try.
    await advance(2400);
    expect(registrations(h)).toHaveLength(3);
    await advance(19_999);
    expect(registrations(h)).toHaveLength(3);
    await advance(1);
    expect(registrations(h)).toHaveLength(4);
    await advance(2400 + 20_000);
    expect(registrations(h)).toHaveLength(7);
    await advance(60_000);
    expect(beats(h)).toHaveLength(0);

    online = true;
    await advance(2400 + 20_000);
    const body = registrations(h).at(-1)!.body as Record<string, unknown>;
    expect(body).toEqual({
      id: activeId(h),
      startedAt: expect.stringMatching(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/),
      projectId: 'p1',
      deviceId: 'device-1',
      platform: 'windows',
      appVersion: '1.4.0',
    });
    const count = registrations(h).length;
    await advance(60_000);
    expect(registrations(h)).toHaveLength(count);
    expect(beats(h).map((r) => r.path)).toEqual([`/sessions/${activeId(h)}/heartbeat`]);
  });

  it('without any project, neither the ring nor the tray starts anything', async () => {
    const h = await openTimer({ projects: [] });
    expect(screen.getByTestId('no-projects')).toHaveTextContent('No projects');
    await click(ring());
    await emit(h, 'tray:start');
    expect(started(h)).toEqual([]);
    expect(registrations(h)).toEqual([]);
    expect(notes(h)).toEqual([]);
    expect(screen.queryByTestId('toast')).toBeNull();
  });

  it('a row start takes the first task that is not done; the ring takes the resumed session’s', async () => {
    const h = await openTimer({
      projects: [ALPHA, BETA],
      sessions: [
        serviceSession('live-1', new Date(2025, 2, 12, 9, 0), { projectId: 'p2', taskId: 'tb' }),
      ],
    });
    // Resumed: Beta with its task.
    expect(started(h)[0]).toMatchObject({ sessionId: 'live-1' });
    await click(ring()); // stop
    await click(ring()); // start again: the resumed session's project and task
    expect(registrations(h).at(-1)!.body).toMatchObject({ projectId: 'p2', taskId: 'tb' });

    await click(rows().find((r) => r.dataset.projectId === 'p1')!);
    expect(registrations(h).at(-1)!.body).toMatchObject({ projectId: 'p1', taskId: 't2' });
  });

  it('"another device": the error line, a notification whatever the reminders, a stop, no retry', async () => {
    window.localStorage.setItem(KEYS.reminders, JSON.stringify({ timer: false }));
    const h = await openTimer({
      projects: [ALPHA],
      routes: (service) =>
        service.route('POST', '/sessions/start', () =>
          json(409, {
            error: 'This account is already tracking time on ANOTHER DEVICE. Stop it there first.',
            code: 'session_conflict',
          }),
        ),
    });
    await click(ring());
    await advance();
    expect(text('timer-error')).toBe(
      'A session is already running on another device. Stop it there first.',
    );
    expect(notes(h)).toEqual([
      'A session is already running on another device — stop it there first.',
    ]);
    expect(h.bridge.callsOf('end_capture')).toHaveLength(1);
    expect(text('timer-status')).toBe('Not tracking');
    await advance(60_000);
    expect(registrations(h)).toHaveLength(1);
    // The refresh after the stop does not wipe the explanation.
    expect(screen.getByTestId('timer-error')).toBeInTheDocument();
  });

  it('a capture that cannot begin: the session counts on, with the warning and a notification', async () => {
    window.localStorage.setItem(KEYS.reminders, JSON.stringify({ timer: false, idle: false }));
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    const h = await openTimer({
      projects: [ALPHA],
      handlers: {
        begin_capture: () => {
          throw 'backend not allowed';
        },
      },
    });
    await click(ring());
    expect(screen.getByTestId('warning-monitoring')).toHaveTextContent(
      'Monitoring didn’t start — your time is counting, but no screenshots or activity are being recorded. Restart Kelvory to retry.',
    );
    expect(notes(h)).toEqual([
      "Monitoring didn't start — your time is counting, but no screenshots or activity are being recorded.",
    ]);
    expect(logged).toHaveBeenCalledWith('[capture] begin_capture failed:', expect.anything());
    expect(h.bridge.callsOf('set_tracking_indicator')).toEqual([]);
    expect(registrations(h)).toHaveLength(1);
    expect(text('timer-status')).toBe('Tracking');
  });
});

describe('stopping', () => {
  it('ends capture first, then records the stop, tells the service and refreshes', async () => {
    const h = await openTimer({ projects: [ALPHA] });
    const id = await startAlpha(h);
    const ending = deferred<null>();
    h.bridge.on('end_capture', () => ending.promise);
    h.service.route('POST', `/sessions/${id}/stop`, () => noContent());
    h.log.length = 0;

    await click(ring());
    expect(stops(h)).toEqual([]);
    expect(text('timer-status')).toBe('Tracking');
    ending.resolve(null);
    await advance();

    expect(h.log.filter((l) => !l.includes('notify_os') && !l.includes('get_elapsed'))).toEqual([
      'cmd end_capture',
      'cmd set_tracking_indicator',
      `POST /sessions/${id}/stop`,
      'GET /projects',
      expect.stringMatching(/^GET \/sessions\?from=/),
      'GET /auth/me',
      'GET /orgs/settings',
    ]);
    expect(stops(h)[0]!.body).toEqual({ endReason: 'stopped' });
    expect(h.bridge.callsOf('set_tracking_indicator').at(-1)).toEqual({ active: false });
    expect(stored(KEYS.localSessions)).toEqual([
      expect.objectContaining({ id, projectId: 'p1', endedAt: expect.any(String) }),
    ]);
    expect(text('toast')).toBe('■ Stopped');
    expect(notes(h)).toContain('Stopped timer for project Alpha');
    expect(text('this-session')).toBe('—');
    await advance(120_000);
    expect(beats(h)).toHaveLength(0);
  });

  it('while the registration still fails: the retry is cancelled', async () => {
    const h = await openTimer({
      projects: [ALPHA],
      routes: (service) => service.route('POST', '/sessions/start', () => networkFailure()),
    });
    await click(ring());
    await advance(2400);
    expect(registrations(h)).toHaveLength(3);
    await click(ring());
    await advance(120_000);
    expect(registrations(h)).toHaveLength(3);
  });

  it('a registration that succeeds after the stop is followed by a stop for that id', async () => {
    const answer = deferred<Response>();
    const h = await openTimer({
      projects: [ALPHA],
      routes: (service) => service.route('POST', '/sessions/start', () => answer.promise),
    });
    const id = await startAlpha(h);
    h.service.route('POST', `/sessions/${id}/stop`, () => json(404, { error: 'Not found' }));
    await click(ring());
    expect(stops(h, id)).toHaveLength(1);

    answer.resolve(json(201, {}));
    await advance();
    expect(stops(h, id)).toHaveLength(2);
    expect(stops(h, id)[1]!.body).toEqual({ endReason: 'stopped' });
    await advance(120_000);
    expect(beats(h)).toHaveLength(0);
  });

  it('the tray and the button together stop once', async () => {
    const h = await openTimer({ projects: [ALPHA] });
    await startAlpha(h);
    act(() => {
      h.bridge.emit('tray:stop');
      ring().click();
    });
    await advance();
    expect(h.bridge.callsOf('end_capture')).toHaveLength(1);
    expect(stops(h)).toHaveLength(1);
    expect(notes(h).filter((n) => n.startsWith('Stopped'))).toHaveLength(1);
  });

  it.each([
    ['no answer', () => networkFailure(), true],
    ['a server fault', () => json(503, { error: 'Down' }), true],
    ['already stopped', () => json(409, { error: 'This session is already stopped.' }), false],
  ])(
    'a stop that got %s is kept for the next refresh when it did not land',
    async (_name, answer, kept) => {
      const h = await openTimer({ projects: [ALPHA] });
      const id = await startAlpha(h);
      h.service.route('POST', `/sessions/${id}/stop`, answer);
      await click(ring());
      await advance(2400);
      expect(stored(KEYS.pendingStops)).toEqual(kept ? [id] : null);
      expect(stored(KEYS.stoppedIds)).toEqual(kept ? [id] : null);
    },
  );
});

describe('project rows', () => {
  it('list open projects, the tracked one first, the rest by today’s time, filtered by search', async () => {
    const today9 = new Date(2025, 2, 12, 9, 0);
    const gamma = project('p3', 'Gamma');
    const h = await openTimer({
      projects: [ALPHA, BETA, gamma, project('p4', 'Old', { archivedAt: '2025-01-01T00:00:00Z' })],
      sessions: [
        serviceSession('s-beta', today9, {
          projectId: 'p2',
          endedAt: new Date(2025, 2, 12, 9, 30).toISOString(),
        }),
      ],
    });
    const names = () => rows().map((r) => r.textContent);
    expect(names()).toEqual(['▶Beta30m', '▶Alpha0m', '▶Gamma0m']);

    await click(rows().find((r) => r.dataset.projectId === 'p3')!);
    emitTick(h, 65);
    await advance();
    expect(names()).toEqual(['■Gamma00:01:05', '▶Beta30m', '▶Alpha0m']);
    expect(rows()[0]).toHaveAttribute('aria-pressed', 'true');

    fireEvent.input(screen.getByTestId('project-search'), { target: { value: 'AL' } });
    expect(names()).toEqual(['▶Alpha0m']);
    fireEvent.input(screen.getByTestId('project-search'), { target: { value: 'zzz' } });
    expect(screen.getByTestId('no-projects')).toBeInTheDocument();
  });

  it('a click on the tracked row stops it', async () => {
    const h = await openTimer({ projects: [ALPHA, BETA] });
    const id = await startAlpha(h);
    await click(rows().find((r) => r.dataset.projectId === 'p1')!);
    expect(stops(h, id)).toHaveLength(1);
    expect(started(h)).toHaveLength(1);
    expect(text('timer-status')).toBe('Not tracking');
  });

  it('a click on another row stops the current session, its request and refresh first', async () => {
    const h = await openTimer({ projects: [ALPHA, BETA] });
    const first = await startAlpha(h);
    h.log.length = 0;
    await click(rows().find((r) => r.dataset.projectId === 'p2')!);
    const second = activeId(h);
    expect(second).not.toBe(first);
    const at = (entry: string) => h.log.indexOf(entry);
    expect(at('cmd end_capture')).toBeGreaterThanOrEqual(0);
    expect(at(`POST /sessions/${first}/stop`)).toBeGreaterThan(at('cmd end_capture'));
    expect(at('GET /projects')).toBeGreaterThan(at(`POST /sessions/${first}/stop`));
    expect(at('cmd begin_capture')).toBeGreaterThan(at('GET /projects'));
    expect(registrations(h).at(-1)!.body).toMatchObject({ id: second, projectId: 'p2' });
  });
});

function emitTick(h: Harness, elapsedSecs: number) {
  act(() => h.bridge.emit('kelv:tick', { elapsedSecs }));
}

describe('a start while another start or stop is under way', () => {
  const GAMMA = project('p3', 'Gamma');
  const row = (id: string) => rows().find((r) => r.dataset.projectId === id)!;
  const tracked = () => rows().find((r) => r.getAttribute('aria-pressed') === 'true');

  // Each case holds back one core command, clicks while it is pending, then lets it answer.
  it.each([
    {
      name: 'another row while capture begins: that row is tracked next',
      held: 'begin_capture',
      before: [] as string[],
      during: ['row p1', 'row p2'],
      tracked: 'p2',
      registered: ['p1', 'p2'],
    },
    {
      name: 'the tray’s start while the session stops: it starts again',
      held: 'end_capture',
      before: ['row p1'],
      during: ['ring', 'tray:start'],
      tracked: 'p1',
      registered: ['p1', 'p1'],
    },
    {
      name: 'two rows while switching: the last click wins and the other never starts',
      held: 'end_capture',
      before: ['row p1'],
      during: ['row p2', 'row p3'],
      tracked: 'p3',
      registered: ['p1', 'p3'],
    },
    {
      name: 'a stop after a row while switching: nothing is tracked',
      held: 'end_capture',
      before: ['row p1'],
      during: ['row p2', 'tray:stop'],
      tracked: undefined,
      registered: ['p1'],
    },
  ])('$name', async ({ held, before, during, tracked: expected, registered }) => {
    const h = await openTimer({ projects: [ALPHA, BETA, GAMMA] });
    const step = (what: string) => {
      if (what === 'ring') ring().click();
      else if (what.startsWith('row ')) row(what.slice(4)).click();
      else h.bridge.emit(what);
    };
    for (const what of before) {
      act(() => step(what));
      await advance();
    }
    const answer = deferred<null>();
    h.bridge.on(held, () => answer.promise);
    for (const what of during) {
      act(() => step(what));
      await advance();
    }
    h.bridge.on(held, () => null);
    answer.resolve(null);
    await advance();
    await advance();

    expect(registrations(h).map((r) => (r.body as { projectId: string }).projectId)).toEqual(
      registered,
    );
    expect(tracked()?.dataset.projectId).toBe(expected);
    expect(text('timer-status')).toBe(expected ? 'Tracking' : 'Not tracking');
  });
});

describe('resume after a restart', () => {
  it('resumes a live session with the wall-clock seconds since its start and beats at once', async () => {
    const h = await openTimer({
      projects: [ALPHA, BETA],
      sessions: [serviceSession('live-1', new Date(2025, 2, 12, 8, 0), { projectId: 'p2' })],
    });
    expect(started(h)).toEqual([
      expect.objectContaining({ sessionId: 'live-1', baseElapsedSecs: 7200 }),
    ]);
    expect(h.bridge.callsOf('set_tracking_indicator')).toEqual([{ active: true }]);
    expect(registrations(h)).toEqual([]);
    expect(rows()[0]).toHaveAttribute('data-project-id', 'p2');
    await advance(60_000);
    expect(beats(h).map((r) => r.path)).toEqual(['/sessions/live-1/heartbeat']);
  });

  it('never resumes a session this device stopped, and prefers the newest live one', async () => {
    window.localStorage.setItem(KEYS.stoppedIds, JSON.stringify(['newest']));
    const h = await openTimer({
      projects: [ALPHA],
      sessions: [
        serviceSession('older', new Date(2025, 2, 12, 7, 0)),
        serviceSession('newest', new Date(2025, 2, 12, 9, 0)),
        serviceSession('middle', new Date(2025, 2, 12, 8, 0)),
        serviceSession('ended', new Date(2025, 2, 12, 9, 30), {
          endedAt: new Date(2025, 2, 12, 9, 40).toISOString(),
        }),
      ],
    });
    expect(started(h).map((a) => a.sessionId)).toEqual(['middle']);
    expect(screen.queryByTestId('banner-unfinished')).toBeNull();
  });

  it('logs a capture that cannot begin on resume and keeps the session', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    const h = await openTimer({
      projects: [ALPHA],
      sessions: [serviceSession('live-1', new Date(2025, 2, 12, 9, 0))],
      handlers: {
        begin_capture: () => {
          throw 'token missing';
        },
      },
    });
    expect(logged).toHaveBeenCalledWith(
      '[capture] begin_capture failed on resume:',
      expect.anything(),
    );
    expect(screen.getByTestId('warning-monitoring')).toBeInTheDocument();
    expect(notes(h)).toContain(
      "Monitoring didn't start — your time is counting, but no screenshots or activity are being recorded.",
    );
  });
});

describe('an unfinished session', () => {
  const abandoned = () =>
    serviceSession('gone', new Date(2025, 2, 11, 14, 5), {
      abandoned: true,
      workedSeconds: 4980,
    });

  it('is offered when nothing runs, and kept', async () => {
    const h = await openTimer({ projects: [ALPHA], sessions: [abandoned()] });
    h.service.route('POST', '/sessions/gone/stop', () => noContent());
    const banner = screen.getByTestId('banner-unfinished');
    const start = new Date(2025, 2, 11, 14, 5);
    expect(within(banner).getByText(/^We found/)).toHaveTextContent(
      `We found an unfinished session on Alpha from ${formatShortDate(start)} at ${formatTime(start)} — Kelvory closed before it could stop. Keep the 1h 23m it recorded?`,
    );
    await click(within(banner).getByRole('button', { name: 'Keep it' }));
    expect(stops(h, 'gone')[0]!.body).toEqual({ endReason: 'abrupt_exit', discard: false });
    expect(text('toast')).toBe('Unfinished session kept');
    expect(stored(KEYS.stoppedIds)).toEqual(['gone']);
    expect(screen.queryByTestId('banner-unfinished')).toBeNull();
    expect(started(h)).toEqual([]);
  });

  it('discarded, and a failed stop is not offered again', async () => {
    const h = await openTimer({ projects: [ALPHA], sessions: [abandoned()] });
    h.service.route('POST', '/sessions/gone/stop', () => networkFailure());
    await click(screen.getByRole('button', { name: 'Discard' }));
    await advance(2400);
    expect(stops(h, 'gone')[0]!.body).toEqual({ endReason: 'abrupt_exit', discard: true });
    expect(text('toast')).toBe("We'll finish tidying that up when you're back online");
    // The retry pass would send a plain abrupt exit, which keeps the time: not for a discard.
    expect(stored(KEYS.pendingStops)).toBeNull();
    expect(screen.queryByTestId('banner-unfinished')).toBeNull();
  });

  it('is not offered while a session runs', async () => {
    await openTimer({
      projects: [ALPHA],
      sessions: [abandoned(), serviceSession('live', new Date(2025, 2, 12, 9, 0))],
    });
    expect(screen.queryByTestId('banner-unfinished')).toBeNull();
  });
});

describe('a refused token while tracking', () => {
  it('ends capture, records the stop for the next sign-in and ends every timer', async () => {
    const h = await openTimer({ projects: [ALPHA] });
    const id = await startAlpha(h);
    await advance(60_000);
    expect(beats(h)).toHaveLength(1);

    act(() => {
      window.dispatchEvent(
        new CustomEvent('kelv:unauthorized', { detail: { message: 'Please sign in again.' } }),
      );
    });
    await advance();
    expect(stored(KEYS.stoppedIds)).toEqual([id]);
    expect(stored(KEYS.pendingStops)).toEqual([id]);
    expect(stored(KEYS.localSessions)).toEqual([
      expect.objectContaining({ id, endedAt: expect.any(String) }),
    ]);
    expect(h.bridge.callsOf('end_capture')).toHaveLength(1);
    expect(h.bridge.callsOf('set_tracking_indicator').at(-1)).toEqual({ active: false });
    const requestsBefore = h.service.requests.length;
    await advance(10 * 60_000);
    expect(h.service.requests).toHaveLength(requestsBefore);
  });

  it('the next refresh sends pending stops as abrupt exits and keeps only those still failing', async () => {
    window.localStorage.setItem(KEYS.pendingStops, JSON.stringify(['ok', 'gone', 'done', 'down']));
    const h = await openTimer({
      projects: [ALPHA],
      routes: (service) => {
        service.route('POST', '/sessions/ok/stop', () => noContent());
        service.route('POST', '/sessions/gone/stop', () => json(404, { error: 'Not found' }));
        service.route('POST', '/sessions/done/stop', () => json(409, { error: 'Stopped' }));
        service.route('POST', '/sessions/down/stop', () => networkFailure());
      },
    });
    await advance(2400);
    expect(stops(h).map((r) => [r.path, r.body])).toEqual([
      ['/sessions/ok/stop', { endReason: 'abrupt_exit' }],
      ['/sessions/gone/stop', { endReason: 'abrupt_exit' }],
      ['/sessions/done/stop', { endReason: 'abrupt_exit' }],
      ['/sessions/down/stop', { endReason: 'abrupt_exit' }],
      ['/sessions/down/stop', { endReason: 'abrupt_exit' }],
      ['/sessions/down/stop', { endReason: 'abrupt_exit' }],
    ]);
    expect(stored(KEYS.pendingStops)).toEqual(['down']);
  });
});

describe('refresh', () => {
  it('stores the account’s role, owner and renewed token, and hands the token to the core', async () => {
    const h = await openTimer({
      projects: [ALPHA],
      account: { email: ' Ana@Example.com ', role: 'admin', token: 'renewed' },
    });
    expect(window.localStorage.getItem(KEYS.token)).toBe('renewed');
    expect(window.localStorage.getItem(KEYS.role)).toBe('admin');
    expect(window.localStorage.getItem(KEYS.localSessionsOwner)).toBe('ana@example.com');
    expect(h.bridge.callsOf('set_sync_auth').at(-1)).toMatchObject({ token: 'renewed' });
    expect(stored(KEYS.orgSettings)).toEqual({ perBlock: 2, blur: false, idleMinutes: 5 });
    expect(text('refresh')).toMatch(/^↻ Updated \d\d:\d\d/);
  });

  it('a renewal answered after the token changed is not stored', async () => {
    let answer!: (r: Response) => void;
    await openTimer({
      projects: [ALPHA],
      routes: (service) =>
        service.route('GET', '/auth/me', () => new Promise<Response>((r) => (answer = r))),
    });
    window.localStorage.setItem(KEYS.token, 'someone-else');
    answer(json(200, { email: 'ana@example.com', token: 'renewed' }));
    await advance();
    expect(window.localStorage.getItem(KEYS.token)).toBe('someone-else');
  });

  it('a failed refresh shows its message and keeps the list; a later success clears it', async () => {
    let down = false;
    await openTimer({
      projects: [ALPHA, BETA],
      routes: (service) =>
        service.route('GET', '/projects', () =>
          down ? json(503, { error: 'Service unavailable' }) : json(200, [ALPHA, BETA]),
        ),
    });
    down = true;
    await click(screen.getByTestId('refresh'));
    expect(text('timer-error')).toBe('Service unavailable');
    expect(rows()).toHaveLength(2);
    down = false;
    await click(screen.getByTestId('refresh'));
    expect(screen.queryByTestId('timer-error')).toBeNull();
  });
});

describe('elapsed display', () => {
  it('get_elapsed answering 0 leaves 00:00:00 until the first tick; then it runs on its own', async () => {
    const h = await openTimer({ projects: [ALPHA] });
    await startAlpha(h);
    expect(h.bridge.callsOf('get_elapsed').length).toBeGreaterThan(0);
    expect(text('this-session')).toBe('00:00:00');
    await advance(5000);
    expect(text('this-session')).toBe('00:00:00');
    emitTick(h, 3);
    await advance();
    expect(text('this-session')).toBe('00:00:03');
    await advance(2000);
    expect(text('this-session')).toBe('00:00:05');
    // The pulse steps with the clock, on the chip and on the active row alike.
    const chipDot = screen.getByTestId('tracking-chip').querySelector('.pulse-dot');
    const rowSign = rows()[0]!.querySelector('.project-row__sign');
    expect(chipDot).toHaveClass('is-beat-1');
    expect(rowSign).toHaveClass('is-beat-1');
    // The core's figure wins over the page's own count; a tick or reading of 0 changes nothing.
    emitTick(h, 4);
    await advance();
    expect(text('this-session')).toBe('00:00:04');
    emitTick(h, 0);
    act(() => {
      window.dispatchEvent(new Event('focus'));
    });
    await advance();
    expect(text('this-session')).toBe('00:00:04');
  });

  it('while the window is minimised the clock is not redrawn, and is current when shown', async () => {
    const h = await openTimer({ projects: [ALPHA] });
    await startAlpha(h);
    await advance(3000); // the start's toast has gone
    emitTick(h, 10);
    await advance();
    const visibility = vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('hidden');
    act(() => void document.dispatchEvent(new Event('visibilitychange')));
    emitTick(h, 20);
    await advance(3000);
    expect(text('this-session')).toBe('00:00:10');
    visibility.mockReturnValue('visible');
    act(() => void document.dispatchEvent(new Event('visibilitychange')));
    await advance();
    expect(text('this-session')).toBe('00:00:23');
  });

  it.each([
    ['a start', [] as Session[], '00:00:00', '00:00:05'],
    ['a resume', [serviceSession('live-1', new Date(2025, 2, 12, 9, 0))], '01:00:00', '01:00:05'],
  ])(
    'after %s whose capture the core refused, the clock counts from the session’s start until ticks come',
    async (_name, sessions, first, later) => {
      vi.spyOn(console, 'error').mockImplementation(() => {});
      const h = await openTimer({
        projects: [ALPHA],
        sessions,
        handlers: {
          begin_capture: () => {
            throw 'data directory not writable';
          },
        },
      });
      if (sessions.length === 0) await startAlpha(h);
      expect(text('this-session')).toBe(first);
      await advance(5000);
      // Every figure that shows the session's time moves on, not only "This session".
      expect(text('this-session')).toBe(later);
      expect(text('worked-today')).toBe(later);
      expect(within(rows()[0]!).getByTestId('project-time')).toHaveTextContent(later);
      // Once the core reports, its figure wins again.
      emitTick(h, 30);
      await advance(1000);
      expect(text('this-session')).toBe('00:00:31');
    },
  );

  it('a failing get_elapsed counts from the session’s start; focus asks again', async () => {
    let fail = true;
    await openTimer({
      projects: [ALPHA],
      sessions: [serviceSession('live-1', new Date(2025, 2, 12, 9, 58, 30))],
      handlers: {
        get_elapsed: () => {
          if (fail) throw 'no capture';
          return 42;
        },
      },
    });
    expect(text('this-session')).toBe('00:01:30');
    await advance(1000);
    expect(text('this-session')).toBe('00:01:31');
    fail = false;
    act(() => {
      window.dispatchEvent(new Event('focus'));
    });
    await advance();
    expect(text('this-session')).toBe('00:00:42');
  });
});

describe('totals', () => {
  it('a session from yesterday 23:00 counts one hour today and two this week, less away time', async () => {
    const thursday1 = new Date(2025, 2, 13, 1, 0, 0);
    const h = await openTimer({
      now: thursday1,
      projects: [ALPHA],
      sessions: [serviceSession('night', new Date(2025, 2, 12, 23, 0))],
    });
    emitTick(h, 7200);
    await advance();
    expect(text('worked-today')).toBe('01:00:00');
    expect(text('this-week')).toBe('02:00:00');

    // An away span across midnight, 23:50 to 00:10, reported twice: it counts once.
    const span = {
      minutes: 20,
      fromISO: new Date(2025, 2, 12, 23, 50).toISOString(),
      toISO: new Date(2025, 2, 13, 0, 10).toISOString(),
      deductedSecs: 1200,
    };
    await emit(h, 'kelv:idle-ended', span);
    await emit(h, 'kelv:idle-ended', span);
    emitTick(h, 6000);
    await advance();
    expect(text('worked-today')).toBe('00:50:00');
    expect(text('this-week')).toBe('01:40:00');
    // Both reports are passed on to the service, which leaves the time out.
    expect(requests(h.service, 'POST', '/sync/discard-idle')).toHaveLength(2);
  });

  it('adds the week’s other sessions, this device’s stopped ones included', async () => {
    const monday9 = new Date(2025, 2, 10, 9, 0);
    window.localStorage.setItem(
      KEYS.localSessions,
      JSON.stringify([
        serviceSession('local-only', new Date(2025, 2, 12, 8, 0), {
          endedAt: new Date(2025, 2, 12, 8, 15).toISOString(),
        }),
      ]),
    );
    await openTimer({
      projects: [ALPHA],
      account: { dailyTargetMinutes: 60 },
      sessions: [
        serviceSession('monday', monday9, {
          endedAt: new Date(2025, 2, 10, 10, 0).toISOString(),
          idleSpans: [
            {
              from: new Date(2025, 2, 10, 9, 10).toISOString(),
              to: new Date(2025, 2, 10, 9, 20).toISOString(),
            },
          ],
        }),
      ],
    });
    expect(text('worked-today')).toBe('00:15:00');
    expect(text('this-week')).toBe('01:05:00');
    expect(screen.getByTestId('ring-arc')).toHaveAttribute('data-fraction', '0.2500');
  });
});

describe('away and sleep', () => {
  const span10 = {
    minutes: 10,
    fromISO: '2025-03-12T09:05:00.000Z',
    toISO: '2025-03-12T09:15:00.000Z',
    deductedSecs: 600,
  };

  async function tracking() {
    const h = await openTimer({ projects: [ALPHA] });
    const id = await startAlpha(h);
    h.bridge.calls.length = 0;
    return { h, id };
  }

  it('"kelv:idle-ended" with 0 minutes clears the idle hint and nothing else', async () => {
    const { h } = await tracking();
    await emit(h, 'kelv:idle', { minutes: 5 });
    expect(text('banner-idle')).toBe('You appear to be away (~5 min idle).');
    expect(notes(h)).toEqual(["You've been idle for ~5 min while tracking."]);
    await emit(h, 'kelv:idle-ended', { ...span10, minutes: 0, deductedSecs: 40 });
    expect(screen.queryByTestId('banner-idle')).toBeNull();
    expect(screen.queryByTestId('banner-away')).toBeNull();
    expect(requests(h.service, 'POST', '/sync/')).toEqual([]);
    expect(notes(h)).toHaveLength(1);
    expect(h.bridge.callsOf('window.is_focused')).toEqual([]);
  });

  it('an away span is left out at once, announced, and brings an unfocused window forward', async () => {
    const { h, id } = await tracking();
    h.bridge.on('window.is_focused', () => false);
    await emit(h, 'kelv:idle-ended', span10);
    expect(requests(h.service, 'POST', '/sync/discard-idle')[0]!.body).toEqual({
      sessionId: id,
      fromISO: span10.fromISO,
      toISO: span10.toISO,
    });
    expect(text('banner-away')).toMatch(
      /^You were away for ~10 min, so it’s not counted\. Add it back\?/,
    );
    expect(notes(h)).toEqual(['You were away for ~10 min — keep or discard that time?']);
    expect(
      h.bridge.calls
        .map((c) => c.cmd)
        .filter((c) => c.startsWith('window.') && c !== 'window.is_focused'),
    ).toEqual(['window.show', 'window.unminimize', 'window.set_focus']);
  });

  it('"Add it back" gives the seconds back to the core and the service, then refreshes', async () => {
    const { h, id } = await tracking();
    await emit(h, 'kelv:idle-ended', span10);
    const refreshes = requests(h.service, 'GET', '/projects').length;
    await click(screen.getByTestId('away-keep'));
    expect(h.bridge.callsOf('keep_away_time')).toEqual([{ secs: 600 }]);
    expect(requests(h.service, 'POST', '/sync/keep-idle')[0]!.body).toEqual({
      sessionId: id,
      fromISO: span10.fromISO,
      toISO: span10.toISO,
    });
    expect(notes(h)).toContain('Kept ~10 min of away time');
    expect(requests(h.service, 'GET', '/projects')).toHaveLength(refreshes + 1);
    expect(screen.queryByTestId('banner-away')).toBeNull();
  });

  it('"Leave it out" confirms the discard; a failed call ends the decision silently', async () => {
    const { h } = await tracking();
    await emit(h, 'kelv:idle-ended', span10);
    await click(screen.getByTestId('away-discard'));
    expect(requests(h.service, 'POST', '/sync/discard-idle')).toHaveLength(2);
    expect(notes(h)).toContain('Discarded ~10 min of idle time');

    h.service.route('POST', '/sync/keep-idle', () => json(500, { error: 'boom' }));
    await emit(h, 'kelv:idle-ended', { ...span10, minutes: 3, deductedSecs: 180 });
    const refreshes = requests(h.service, 'GET', '/projects').length;
    await click(screen.getByTestId('away-keep'));
    expect(notes(h).filter((n) => n.startsWith('Kept'))).toEqual([]);
    expect(requests(h.service, 'GET', '/projects')).toHaveLength(refreshes);
  });

  it('a decision left open does not carry over into the next session', async () => {
    const { h } = await tracking();
    await emit(h, 'kelv:idle', { minutes: 5 });
    await emit(h, 'kelv:resumed', { gapSecs: 400 });
    await emit(h, 'kelv:idle-ended', span10);
    await click(ring()); // stop, the decision still open
    await click(ring()); // a new session
    expect(screen.queryByTestId('banner-away')).toBeNull();
    expect(screen.queryByTestId('banner-sleep')).toBeNull();
    expect(screen.queryByTestId('banner-idle')).toBeNull();
  });

  it('sleep: the notice, "Keep tracking", and "Stop"', async () => {
    const { h } = await tracking();
    await emit(h, 'kelv:resumed', { gapSecs: 150 });
    expect(text('banner-sleep')).toMatch(
      /^Your computer was asleep for ~3 min — that time isn’t counted\./,
    );
    expect(notes(h)).toEqual(['Your computer was asleep for ~3 min — still tracking.']);
    await click(screen.getByRole('button', { name: 'Keep tracking' }));
    expect(screen.queryByTestId('banner-sleep')).toBeNull();

    await emit(h, 'kelv:resumed', { gapSecs: 600 });
    // An away decision takes precedence over the sleep notice.
    await emit(h, 'kelv:idle-ended', span10);
    expect(screen.queryByTestId('banner-sleep')).toBeNull();
    await click(screen.getByTestId('away-discard'));
    // The decision clears the sleep notice too.
    expect(screen.queryByTestId('banner-sleep')).toBeNull();

    await emit(h, 'kelv:resumed', { gapSecs: 600 });
    await click(screen.getByTestId('sleep-stop'));
    expect(h.bridge.callsOf('end_capture')).toHaveLength(1);
    expect(text('timer-status')).toBe('Not tracking');
  });

  it('with the idle reminder off nothing is notified, but the banners still show', async () => {
    window.localStorage.setItem(KEYS.reminders, JSON.stringify({ idle: false }));
    const { h } = await tracking();
    await emit(h, 'kelv:idle', { minutes: 5 });
    await emit(h, 'kelv:idle-ended', span10);
    await emit(h, 'kelv:resumed', { gapSecs: 300 });
    expect(notes(h)).toEqual([]);
    expect(screen.getByTestId('banner-away')).toBeInTheDocument();
  });
});

describe('capture health', () => {
  it('notifies a hook failure once per problem, whatever the reminders', async () => {
    window.localStorage.setItem(
      KEYS.reminders,
      JSON.stringify({ idle: false, timer: false, screenshots: false, sync: false }),
    );
    const h = await openTimer({ projects: [ALPHA] });
    await startAlpha(h);
    const hookText =
      'Activity tracking stopped responding — your time still counts, but activity will read 0%.';
    await emit(h, 'kelv:capture-health', { inputHook: false });
    await emit(h, 'kelv:capture-health', { inputHook: false });
    expect(notes(h)).toEqual([hookText]);
    expect(text('warning-input')).toBe(
      'Activity tracking is unavailable — your time still counts, but activity % will read 0.',
    );
    await emit(h, 'kelv:capture-health', { inputHook: true });
    expect(screen.queryByTestId('warning-input')).toBeNull();
    await emit(h, 'kelv:capture-health', { inputHook: false });
    expect(notes(h)).toEqual([hookText, hookText]);
  });

  it('notifies a screenshot failure once per problem, with its reason', async () => {
    const h = await openTimer({ projects: [ALPHA] });
    await startAlpha(h);
    h.bridge.calls.length = 0;
    const reason = 'Screen capture is not permitted on this desktop.';
    await emit(h, 'kelv:capture-health', { screenshots: false, screenshotsReason: reason });
    await emit(h, 'kelv:capture-health', { screenshots: false, screenshotsReason: 'other' });
    expect(notes(h)).toEqual([reason]);
    expect(text('warning-shots')).toBe(reason);
    await emit(h, 'kelv:capture-health', { screenshots: true, screenshotsReason: null });
    expect(screen.queryByTestId('warning-shots')).toBeNull();
    await emit(h, 'kelv:capture-health', { screenshots: false, screenshotsReason: null });
    expect(notes(h)).toEqual([
      reason,
      "Screenshots couldn't be captured on this screen — time and activity still record.",
    ]);
    expect(text('warning-shots')).toBe(
      'Screenshots couldn’t be captured on this screen — time and activity still record.',
    );
  });

  it('takes the hook state from capture_health at opening; warnings only while tracking', async () => {
    const h = await openTimer({ projects: [ALPHA], handlers: { capture_health: () => false } });
    expect(screen.queryByTestId('warning-input')).toBeNull();
    await startAlpha(h);
    expect(screen.getByTestId('warning-input')).toBeInTheDocument();
    expect(notes(h).filter((n) => n.startsWith('Activity'))).toEqual([]);
  });
});

describe('screenshots', () => {
  it('count in the chip, with a toast and a notification; a new session starts from 0', async () => {
    const h = await openTimer({ projects: [ALPHA, BETA] });
    await startAlpha(h);
    expect(text('tracking-chip')).toBe(' Tracking · screenshots on');
    await emit(h, 'kelv:shot-captured', { path: '/x.webp', takenAt: '', monitorIndex: 0 });
    await emit(h, 'kelv:shot-captured', { path: '/y.webp', takenAt: '', monitorIndex: 1 });
    expect(text('tracking-chip')).toBe(' Tracking · screenshots on · 2 this session');
    expect(text('toast')).toBe('Screenshot captured');
    expect(notes(h).filter((n) => n === 'Screenshot taken')).toHaveLength(2);
    await click(rows().find((r) => r.dataset.projectId === 'p2')!);
    expect(text('tracking-chip')).toBe(' Tracking · screenshots on');
  });

  it('the toast goes after 2.6 s, and a newer one replaces it', async () => {
    const h = await openTimer({ projects: [ALPHA] });
    await startAlpha(h);
    await advance(2000);
    await emit(h, 'kelv:shot-captured', {});
    await advance(2000);
    expect(text('toast')).toBe('Screenshot captured');
    await advance(600);
    expect(screen.queryByTestId('toast')).toBeNull();
  });
});

describe('notes', () => {
  it('the tray opens the dialog only while tracking; a note is saved trimmed and refreshes', async () => {
    const h = await openTimer({ projects: [ALPHA] });
    await emit(h, 'tray:note');
    expect(screen.queryByTestId('note-dialog')).toBeNull();
    const id = await startAlpha(h);
    h.service.route('POST', `/sessions/${id}/notes`, () => json(201, {}));
    await emit(h, 'tray:note');
    const dialog = screen.getByRole('dialog', { name: 'Add a time note' });
    const area = within(dialog).getByPlaceholderText('What are you working on?');
    expect(area).toHaveFocus();
    expect(area).toHaveAttribute('maxLength', '500');
    const save = within(dialog).getByRole('button', { name: 'Save note' });
    fireEvent.input(area, { target: { value: '   ' } });
    expect(save).toBeDisabled();
    fireEvent.input(area, { target: { value: '  Release notes \n' } });
    const refreshes = requests(h.service, 'GET', '/projects').length;
    await click(save);
    expect(requests(h.service, 'POST', `/sessions/${id}/notes`)[0]!.body).toEqual({
      body: 'Release notes',
    });
    expect(screen.queryByTestId('note-dialog')).toBeNull();
    expect(requests(h.service, 'GET', '/projects')).toHaveLength(refreshes + 1);
  });

  it('a failed note shows its message; a click outside closes the dialog', async () => {
    const h = await openTimer({ projects: [ALPHA] });
    const id = await startAlpha(h);
    h.service.route('POST', `/sessions/${id}/notes`, () => json(500, {}, 'Internal Server Error'));
    await click(screen.getByRole('button', { name: 'Add a note' }));
    fireEvent.input(screen.getByTestId('note-text'), { target: { value: 'x' } });
    await click(screen.getByTestId('note-save'));
    expect(text('timer-error')).toBe('Internal Server Error');

    await click(screen.getByRole('button', { name: 'Add a note' }));
    await click(screen.getByTestId('note-overlay'));
    expect(screen.queryByTestId('note-dialog')).toBeNull();
  });
});

describe('reminders', () => {
  it('six switches, stored at once, and followed by the notifications', async () => {
    const h = await openTimer({ projects: [ALPHA] });
    await click(screen.getByRole('button', { name: 'Reminders' }));
    const panel = screen.getByRole('region', { name: 'Reminders' });
    const boxes = within(panel).getAllByRole('checkbox');
    expect(
      boxes.map((b) => [b.closest('label')!.textContent, (b as HTMLInputElement).checked]),
    ).toEqual([
      ['Notify when I go idle while tracking', true],
      ['Remind me if I’m not tracking (work hours)', false],
      ['Notify me when a screenshot is taken', true],
      ['Notify me when the timer starts or stops', true],
      ['Notify me about sync / connection problems', true],
      ['Notify me when an update is available', true],
    ]);
    await click(within(panel).getByLabelText('Notify me when the timer starts or stops'));
    expect(stored(KEYS.reminders)).toEqual({
      idle: true,
      notTracking: false,
      screenshots: true,
      timer: false,
      sync: true,
      updates: true,
    });
    await startAlpha(h);
    expect(notes(h)).toEqual([]);
    await click(screen.getByRole('button', { name: 'Reminders' }));
    expect(screen.queryByRole('region', { name: 'Reminders' })).toBeNull();
  });
});

describe('the not-tracking reminder', () => {
  const reminderText = "You're not tracking time right now.";
  const count = (h: Harness) => notes(h).filter((n) => n === reminderText).length;

  function remindersOn() {
    window.localStorage.setItem(KEYS.reminders, JSON.stringify({ notTracking: true }));
  }

  it('speaks from 09:00 on a weekday, at most once an hour', async () => {
    remindersOn();
    const h = await openTimer({ now: new Date(2025, 2, 12, 8, 52), projects: [ALPHA] });
    await advance(5 * 60_000); // 08:57
    expect(count(h)).toBe(0);
    await advance(5 * 60_000); // 09:02
    expect(count(h)).toBe(1);
    await advance(60 * 60_000); // 10:02, exactly one hour later: not yet
    expect(count(h)).toBe(1);
    await advance(5 * 60_000); // 10:07
    expect(count(h)).toBe(2);
  });

  it.each([
    ['on Saturday', new Date(2025, 2, 15, 8, 0), 10],
    ['on Sunday', new Date(2025, 2, 16, 8, 0), 10],
    ['from 17:00', new Date(2025, 2, 13, 16, 57), 6],
  ])('never %s', async (_name, now, hours) => {
    remindersOn();
    const h = await openTimer({ now, projects: [ALPHA] });
    await advance(hours * 3_600_000);
    expect(count(h)).toBe(0);
  });

  it.each([
    ['while tracking', true, true],
    ['when switched off', false, false],
  ])('stays quiet %s', async (_name, on, track) => {
    if (on) remindersOn();
    const h = await openTimer({ projects: [ALPHA] });
    if (track) await startAlpha(h);
    await advance(3 * 3_600_000);
    expect(count(h)).toBe(0);
  });
});
