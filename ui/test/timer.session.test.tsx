/**
 * The timer's session lifecycle through the rendered frame: start, registration and its retries,
 * stop, row clicks, starts that overlap, resume after a restart, an unfinished session, the
 * refused token and the refresh. Fake bridge, fake service, fake timers.
 */
import { act, fireEvent, screen, within } from '@testing-library/preact';
import { describe, expect, it, vi } from 'vitest';
import { formatShortDate, formatTime } from '../src/lib/format';
import { KEYS } from '../src/state/storage';
import { json, networkFailure, noContent } from './fakeFetch';
import {
  advance,
  emit,
  notes,
  openTimer,
  project,
  ring,
  rows,
  text,
  ALPHA,
  BETA,
  serviceSession,
  deferred,
  started,
  stops,
  beats,
  registrations,
  activeId,
  stored,
  click,
  startAlpha,
  emitTick,
} from './timerHarness';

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

  it('a capture that cannot end: the failure is logged and the timer stops all the same', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    const h = await openTimer({ projects: [ALPHA] });
    const id = await startAlpha(h);
    h.bridge.on('end_capture', () => {
      throw 'command failed: process list unreadable';
    });
    h.service.route('POST', `/sessions/${id}/stop`, () => noContent());

    await click(ring());
    await advance();
    expect(logged).toHaveBeenCalledWith(
      '[capture] end_capture failed:',
      expect.objectContaining({ message: 'command failed: process list unreadable' }),
    );
    expect(text('timer-status')).toBe('Not tracking');
    expect(stops(h)).toHaveLength(1);
    expect(h.bridge.callsOf('set_tracking_indicator').at(-1)).toEqual({ active: false });
    expect(text('toast')).toBe('■ Stopped');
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
    void act(() => {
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
      void act(() => step(what));
      await advance();
    }
    const answer = deferred<null>();
    h.bridge.on(held, () => answer.promise);
    for (const what of during) {
      void act(() => step(what));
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

    void act(() => {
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
