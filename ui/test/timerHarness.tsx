/**
 * Opens the timer frame against the fake bridge and the fake service, with fake timers and a
 * fixed clock, and offers the small steps the timer tests share.
 */
import { act, render, screen } from '@testing-library/preact';
import { vi } from 'vitest';
import type { Project, Session } from '../src/service/types';
import { storeToken } from '../src/state/token';
import { TimerFrame } from '../src/views/timer/TimerFrame';
import { installFakeBridge, type FakeBridge } from './fakeBridge';
import { installFakeFetch, json, noContent, type FakeFetch } from './fakeFetch';

/** Timers, the wall clock and the monotonic clock are fake; promise turns stay real. */
export const FAKE_TIMERS: Parameters<typeof vi.useFakeTimers>[0] = {
  toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date', 'performance'],
};

/** A Wednesday, 10:00 local time (Europe/Berlin in the tests). */
export const WEDNESDAY_10 = new Date(2025, 2, 12, 10, 0, 0);

export interface Harness {
  bridge: FakeBridge;
  service: FakeFetch;
  /** Core and shell commands ("cmd name") and service requests ("METHOD path"), in order. */
  log: string[];
  onSignedOut: () => void;
  unmount: () => void;
}

export interface Options {
  now?: Date;
  projects?: Project[];
  sessions?: Session[];
  account?: Record<string, unknown>;
  /** Extra bridge handlers, added before the frame opens. */
  handlers?: Record<string, (args: Record<string, unknown>) => unknown>;
  /** Hands the fake bridge over before the frame opens (for handlers that emit events). */
  onBridge?: (bridge: FakeBridge) => void;
  /** Leaves the service's routes to the test (set in `routes`). */
  routes?: (service: FakeFetch) => void;
}

export function project(id: string, name: string, extra: Partial<Project> = {}): Project {
  return { id, name, tasks: [], ...extra };
}

/** Runs timers due within `ms` and lets every answer that is already on its way arrive. */
export async function advance(ms = 0): Promise<void> {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
  // Bodies of fake answers are read through streams that need a few turns.
  for (let i = 0; i < 5; i++) {
    await act(async () => {
      await new Promise<void>((resolve) => setImmediate(resolve));
      await vi.advanceTimersByTimeAsync(0);
    });
  }
}

export async function openTimer(options: Options = {}): Promise<Harness> {
  vi.useFakeTimers(FAKE_TIMERS);
  vi.setSystemTime(options.now ?? WEDNESDAY_10);
  storeToken('tok');
  const bridge = installFakeBridge({
    capture_health: () => true,
    get_device_id: () => 'device-1',
    get_elapsed: () => 0,
    queue_count: () => 0,
    flush_now_async: () => 0,
    'app.version': () => '1.4.0',
    'window.is_focused': () => true,
    ...options.handlers,
  });
  options.onBridge?.(bridge);
  const service = installFakeFetch();
  service.route('GET', '/projects', () => json(200, options.projects ?? []));
  service.route('GET', '/auth/me', () =>
    json(200, { email: 'ana@example.com', ...(options.account ?? {}) }),
  );
  service.route('GET', '/orgs/settings', () =>
    json(200, { screenshotsPerBlock: 2, blurScreenshots: false, idleTimeoutMinutes: 5 }),
  );
  service.routeAnyQuery('GET', '/sessions', () => json(200, options.sessions ?? []));
  service.route('POST', '/sessions/start', () => json(201, {}));
  for (const path of ['/sync/keep-idle', '/sync/discard-idle']) {
    service.route('POST', path, () => noContent());
  }
  options.routes?.(service);

  const log: string[] = [];
  const invoke = window.kelvBridge!.invoke;
  window.kelvBridge!.invoke = (cmd, args) => {
    log.push(`cmd ${cmd}`);
    return invoke(cmd, args);
  };
  const fetchMock = globalThis.fetch;
  vi.stubGlobal('fetch', (input: RequestInfo | URL, init: RequestInit = {}) => {
    log.push(`${init.method ?? 'GET'} ${String(input).replace(/^https?:\/\/[^/]+/, '')}`);
    return fetchMock(input, init);
  });

  const onSignedOut = vi.fn();
  const view = render(<TimerFrame onSignedOut={onSignedOut} />);
  await advance();
  return { bridge, service, log, onSignedOut, unmount: view.unmount };
}

/** Fires a core event inside `act` and lets its consequences settle. */
export async function emit(h: Harness, event: string, payload: unknown = null): Promise<void> {
  void act(() => h.bridge.emit(event, payload));
  await advance();
}

/** Bodies of the desktop notifications so far. */
export const notes = (h: Harness) => h.bridge.callsOf('notify_os').map((a) => a.body as string);

export const ring = () => screen.getByTestId('timer-toggle');
export const rows = () => screen.queryAllByTestId('project-row');
export const text = (id: string) => screen.getByTestId(id).textContent;

/** Requests to a path, any query string included. */
export function requests(service: FakeFetch, method: string, pathPrefix: string) {
  return service.requests.filter((r) => r.method === method && r.path.startsWith(pathPrefix));
}

// ---- shared by the timer tests: fixtures and the steps of a session ----

export const ALPHA = project('p1', 'Alpha', {
  tasks: [
    { id: 't1', title: 'Done one', status: 'done' },
    { id: 't2', title: 'Open one', status: 'in_progress' },
    { id: 't3', title: 'Later one', status: 'todo' },
  ],
});
export const BETA = project('p2', 'Beta');

export function serviceSession(id: string, startedAt: Date, extra: Partial<Session> = {}): Session {
  return {
    id,
    projectId: 'p1',
    startedAt: startedAt.toISOString(),
    endedAt: null,
    project: { id: 'p1', name: 'Alpha' },
    ...extra,
  };
}

export function deferred<T = unknown>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export const started = (h: Harness) => h.bridge.callsOf('begin_capture');
export const stops = (h: Harness, id?: string) =>
  requests(h.service, 'POST', '/sessions/').filter(
    (r) => r.path.endsWith('/stop') && (id === undefined || r.path === `/sessions/${id}/stop`),
  );
export const beats = (h: Harness) =>
  requests(h.service, 'POST', '/sessions/').filter((r) => r.path.endsWith('/heartbeat'));
export const registrations = (h: Harness) => requests(h.service, 'POST', '/sessions/start');
export const activeId = (h: Harness) => started(h).at(-1)?.sessionId as string;
export const stored = (key: string) =>
  JSON.parse(window.localStorage.getItem(key) ?? 'null') as unknown;

export async function click(element: HTMLElement) {
  void act(() => element.click());
  await advance();
}

export async function startAlpha(h: Harness) {
  await click(rows().find((r) => r.dataset.projectId === 'p1')!);
  return activeId(h);
}

export function emitTick(h: Harness, elapsedSecs: number) {
  void act(() => h.bridge.emit('kelv:tick', { elapsedSecs }));
}
