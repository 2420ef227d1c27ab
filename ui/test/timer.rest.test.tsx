/**
 * The page's rest: the answer to the core's question (`window.__kelvRest`) with the restore record
 * it writes, and the load after a rest, where `page_restored` decides whether the record's session
 * comes back. A reload is an unmount of the frame and a new frame over the same storage.
 */
import { fireEvent, render, screen, within } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { KEYS } from '../src/state/storage';
import type { RestRecord } from '../src/timer/rest';
import { UpdateDialog } from '../src/views/UpdateDialog';
import type { FakeBridge } from './fakeBridge';
import { json, networkFailure } from './fakeFetch';
import {
  advance,
  ALPHA,
  BETA,
  beats,
  click,
  deferred,
  emit,
  notes,
  openTimer,
  ring,
  rows,
  serviceSession,
  started,
  stops,
  text,
  type Harness,
  type Options,
} from './timerHarness';

const LIVE = serviceSession('live-1', new Date(2025, 2, 12, 9, 0));
const span10 = {
  minutes: 10,
  fromISO: new Date(2025, 2, 12, 9, 30).toISOString(),
  toISO: new Date(2025, 2, 12, 9, 40).toISOString(),
  deductedSecs: 600,
};

function hidePage() {
  vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('hidden');
}

/** The page's answer to the rest question; the last one given is kept, as the core keeps it. */
let lastAnswer: { sessionId: string; shotNotice: boolean; record: RestRecord } | null = null;
const ask = () => {
  const text = window.__kelvRest?.() ?? null;
  lastAnswer = text === null ? null : JSON.parse(text);
  return text;
};
/** The gate's mark that a timer is coming back after a rest. */
const storedRecord = () => window.localStorage.getItem(KEYS.restRecord);
const record = () => lastAnswer?.record ?? null;

/** A frame that resumed the live session from the service: the usual state of a rest. */
function openTracking(options: Options = {}): Promise<Harness> {
  return openTimer({ projects: [ALPHA, BETA], sessions: [LIVE], ...options });
}

/** A tracked session with health problems, two screenshots, an away span and a sync problem. */
async function busySession(options: Options = {}): Promise<Harness> {
  const h = await openTracking(options);
  await emit(h, 'kelv:capture-health', {
    inputHook: false,
    activitySource: 'mutter',
    screenshots: false,
    screenshotsReason: 'No screen',
  });
  await emit(h, 'kelv:shot-captured', {});
  await emit(h, 'kelv:shot-captured', {});
  await emit(h, 'kelv:sync-state', {
    pending: 3,
    lastSyncedAt: null,
    online: false,
    lastError: 'connection refused',
  });
  await emit(h, 'kelv:idle-ended', span10);
  await click(screen.getByTestId('away-discard'));
  await advance(5000); // the toasts go
  return h;
}

/**
 * Does not answer while the test runs: the work it stands for stays under way. Answered (with a
 * failure) after the test, because the updater's count of checks under way lives as long as the
 * page, which is the whole file here.
 */
const hanging: (() => void)[] = [];
function never(): Promise<Response> {
  const answer = deferred<Response>();
  hanging.push(() => answer.reject('ended'));
  return answer.promise;
}

afterEach(async () => {
  // The work that ends this way logs its failure; that is expected here.
  vi.spyOn(console, 'error').mockImplementation(() => {});
  for (const end of hanging.splice(0)) end();
  for (let i = 0; i < 5; i++) await new Promise<void>((resolve) => setImmediate(resolve));
});

describe('the rest question', () => {
  interface Case {
    name: string;
    options?: Options;
    /** Storage left by an earlier run. */
    before?: () => void;
    arrange?: (h: Harness) => Promise<void>;
    visible?: boolean;
  }
  const cases: Case[] = [
    { name: 'the page can be seen', visible: true },
    { name: 'no session is tracked', options: { sessions: [] } },
    {
      name: 'a new session is being registered',
      options: { sessions: [], routes: (s) => s.route('POST', '/sessions/start', never) },
      arrange: () => click(ring()),
    },
    {
      name: 'a registration retry waits',
      options: {
        sessions: [],
        routes: (s) => s.route('POST', '/sessions/start', () => networkFailure()),
      },
      arrange: async () => {
        await click(ring());
        await advance(2400);
      },
    },
    {
      name: 'a start is under way',
      options: {
        handlers: {
          begin_capture: (args) => (args.sessionId === 'live-1' ? null : never()),
        },
      },
      arrange: () => click(rows().find((r) => r.dataset.projectId === 'p2')!),
    },
    {
      name: 'capture is being begun for the resumed session',
      options: { handlers: { begin_capture: () => never() } },
    },
    {
      name: 'a stop is under way',
      options: { handlers: { end_capture: () => never() } },
      arrange: () => click(ring()),
    },
    {
      name: 'stops of an earlier run are being sent',
      before: () => window.localStorage.setItem(KEYS.pendingStops, JSON.stringify(['old-1'])),
      options: { routes: (s) => s.route('POST', '/sessions/old-1/stop', never) },
    },
    {
      name: 'the member is away',
      arrange: (h) => emit(h, 'kelv:idle', { minutes: 5 }),
    },
    {
      name: 'an away span waits for a decision',
      arrange: (h) => emit(h, 'kelv:idle-ended', span10),
    },
    {
      name: 'an away decision is being sent',
      options: { routes: (s) => s.route('POST', '/sync/keep-idle', never) },
      arrange: async (h) => {
        await emit(h, 'kelv:idle-ended', span10);
        await click(screen.getByTestId('away-keep'));
      },
    },
    {
      name: 'the sleep notice is open',
      arrange: (h) => emit(h, 'kelv:resumed', { gapSecs: 600 }),
    },
    {
      name: 'the close question is open',
      arrange: (h) => emit(h, 'app-closing', { capturing: true, pending: 0 }),
    },
    {
      name: 'the note dialog is open',
      arrange: (h) => emit(h, 'tray:note'),
    },
    {
      name: 'a note is being saved',
      options: { routes: (s) => s.route('POST', '/sessions/live-1/notes', never) },
      arrange: async (h) => {
        await emit(h, 'tray:note');
        const dialog = screen.getByRole('dialog', { name: 'Add a time note' });
        const area = within(dialog).getByPlaceholderText('What are you working on?');
        fireEvent.input(area, { target: { value: 'Release notes' } });
        await click(within(dialog).getByRole('button', { name: 'Save note' }));
      },
    },
    {
      name: 'the footer checks for updates',
      options: { handlers: { 'updater.check': () => never() } },
      arrange: () => click(screen.getByTestId('check-updates')),
    },
    {
      name: 'the tray checks for updates',
      options: { handlers: { 'updater.check': () => never() } },
      arrange: (h) => emit(h, 'tray:updates'),
    },
    {
      name: 'an update dialog waits for an answer',
      arrange: async () => {
        const offer = { version: '2.0.0', current: '1.4.0', notes: '', install: async () => {} };
        render(<UpdateDialog offer={offer} onClose={() => {}} />);
        await advance();
      },
    },
    {
      name: 'a time request is being written',
      arrange: async () => {
        await click(screen.getByTestId('toggle-expanded'));
        await click(screen.getByRole('tab', { name: 'Timesheets' }));
        await click(screen.getByTestId('timesheets-request'));
      },
    },
  ];

  it.each(cases)('cannot rest while $name', async ({ before, options, arrange, visible }) => {
    before?.();
    const h = await openTracking(options);
    await arrange?.(h);
    if (!visible) hidePage();
    expect(ask()).toBeNull();
    expect(storedRecord()).toBeNull();
  });

  it('the unfinished-session question keeps the page loaded (with no session it never rests)', async () => {
    const abandoned = serviceSession('gone-1', new Date(2025, 2, 11, 9, 0), { abandoned: true });
    await openTimer({ projects: [ALPHA], sessions: [abandoned] });
    expect(screen.getByTestId('banner-unfinished')).toBeInTheDocument();
    hidePage();
    expect(ask()).toBeNull();
  });

  it('with all clear: answers the session and the notice switch, and writes what the timer shows', async () => {
    await busySession({ account: { dailyTargetMinutes: 420 } });
    hidePage();

    expect(JSON.parse(ask()!)).toMatchObject({ sessionId: 'live-1', shotNotice: true });
    const r = record()!;
    expect(r).toMatchObject({
      session: { id: 'live-1', projectId: 'p1', startedAt: LIVE.startedAt },
      selectedTaskId: null,
      awaySpans: [{ from: Date.parse(span10.fromISO), to: Date.parse(span10.toISO), secs: 600 }],
      shotCount: 2,
      health: {
        inputHookOk: false,
        activitySource: 'mutter',
        shotsOk: false,
        shotsReason: 'No screen',
        monitoringFailed: false,
      },
      sync: { pending: 3, lastSyncedAt: null, online: false, lastError: 'connection refused' },
      notified: { hook: true, shots: true, sync: true },
      errorText: null,
      view: { dayTarget: 420 * 60, lastUpdated: expect.any(String) },
    });
    expect(r.view.projects.map((p) => p.id)).toEqual(['p1', 'p2']);
    expect(r.view.serviceWeek.map((s) => s.id)).toEqual(['live-1']);

    // The member switched the screenshot notification off: the core must not show it either.
    await click(screen.getByTestId('reminders-toggle'));
    await click(screen.getByTestId('reminder-screenshots'));
    expect(JSON.parse(ask()!)).toMatchObject({ sessionId: 'live-1', shotNotice: false });
  });

  it('a notice the member has not seen goes into the record; a failed refresh does not', async () => {
    const h = await openTracking();
    h.service.route('POST', '/sessions/live-1/notes', () => json(500, {}, 'Internal Server Error'));
    await click(screen.getByRole('button', { name: 'Add a note' }));
    fireEvent.input(screen.getByTestId('note-text'), { target: { value: 'x' } });
    await click(screen.getByTestId('note-save'));
    expect(text('timer-error')).toBe('Internal Server Error');
    hidePage();
    expect(ask()).not.toBeNull();
    expect(record()!.errorText).toBe('Internal Server Error');

    // The next refresh fails: its text would come back by itself at the next load's refresh.
    vi.restoreAllMocks();
    h.service.route('GET', '/projects', () => json(503, {}, 'Service Unavailable'));
    await click(screen.getByTestId('refresh'));
    await advance(2400);
    expect(text('timer-error')).toBe('Service Unavailable');
    hidePage();
    expect(ask()).not.toBeNull();
    expect(record()!.errorText).toBeNull();
  });

  it('a page seen again without having rested drops what it wrote for the rest', async () => {
    await openTracking();
    const visibility = vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('hidden');
    expect(ask()).not.toBeNull();
    expect(storedRecord()).not.toBeNull();
    window.localStorage.setItem(KEYS.updateRest, '{"lastCheckAt":0}');
    visibility.mockReturnValue('visible');
    document.dispatchEvent(new Event('visibilitychange'));
    expect(storedRecord()).toBeNull();
    expect(window.localStorage.getItem(KEYS.updateRest)).toBeNull();
  });

  it('the question goes with the signed-in frame', async () => {
    const h = await openTracking();
    expect(window.__kelvRest).toBeTypeOf('function');
    h.unmount();
    expect(window.__kelvRest).toBeUndefined();
  });
});

/**
 * Rests the open frame and loads a new one whose core answers `page_restored` with `answer`, given
 * the record the resting page handed over (as the real core hands it back).
 */
async function reload(
  h: Harness,
  answer: (kept: unknown) => unknown,
  options: Options = {},
): Promise<Harness> {
  hidePage();
  expect(ask()).not.toBeNull();
  const kept = lastAnswer!.record;
  h.unmount();
  vi.restoreAllMocks();
  return openTimer({
    now: new Date(Date.now()),
    projects: [ALPHA, BETA],
    ...options,
    handlers: { page_restored: () => answer(kept), ...options.handlers },
  });
}

const unreachable = (s: Parameters<NonNullable<Options['routes']>>[0]) => {
  for (const path of ['/projects', '/auth/me', '/orgs/settings']) {
    s.route('GET', path, () => networkFailure());
  }
  s.routeAnyQuery('GET', '/sessions', () => networkFailure());
};

describe('the load after a rest', () => {
  it('takes the session back at once while the service is out of reach', async () => {
    const before = await busySession();
    const h = await reload(before, (record) => ({ sessionId: 'live-1', heldShots: 3, record }), {
      routes: unreachable,
    });

    expect(text('timer-status')).toBe('Tracking');
    expect(rows().map((r) => r.dataset.projectId)).toEqual(['p1', 'p2']);
    expect(text('warning-shots')).toContain('No screen');
    expect(text('sync-badge')).toContain('Sync error');
    // Capture begins once (the core keeps the one it runs); nothing is told a second time.
    expect(started(h)).toEqual([expect.objectContaining({ sessionId: 'live-1' })]);
    expect(h.bridge.callsOf('set_tracking_indicator')).toEqual([{ active: true }]);
    expect(notes(h)).toEqual([]);
    expect(screen.queryByTestId('toast')).toBeNull();
    expect(h.log.indexOf('cmd page_restored')).toBeLessThan(h.log.indexOf('GET /projects'));
    expect(storedRecord()).toBeNull();

    await advance(60_000);
    expect(beats(h).map((r) => r.path)).toContain('/sessions/live-1/heartbeat');

    hidePage();
    expect(JSON.parse(ask()!)).toMatchObject({ sessionId: 'live-1', shotNotice: true });
    expect(record()).toMatchObject({
      shotCount: 5,
      awaySpans: [{ secs: 600 }],
      health: { shotsOk: false, shotsReason: 'No screen' },
      notified: { shots: true, sync: true },
      sync: { pending: 3 },
    });
  });

  it('takes back a session whose activity the compositor measures, with its notice', async () => {
    const before = await busySession();
    await emit(before, 'kelv:capture-health', { activitySource: 'compositor' });
    await reload(before, (record) => ({ sessionId: 'live-1', heldShots: 3, record }), {
      routes: unreachable,
    });
    expect(text('timer-status')).toBe('Tracking');
    expect(text('notice-activity')).toContain('how long your desktop has seen no keyboard');
    expect(storedRecord()).toBeNull();
  });

  it('a refresh that finds the session running does not resume it again nor lose what came back', async () => {
    const before = await busySession();
    const h = await reload(before, (record) => ({ sessionId: 'live-1', heldShots: 0, record }), {
      sessions: [LIVE],
    });
    expect(started(h)).toHaveLength(1);
    await click(screen.getByTestId('refresh'));
    expect(started(h)).toHaveLength(1);

    hidePage();
    expect(ask()).not.toBeNull();
    expect(record()).toMatchObject({ shotCount: 2, awaySpans: [{ secs: 600 }] });
  });

  it('asks for the held events once it has its session back, and a held tray stop stops it', async () => {
    const before = await busySession();
    let bridge!: FakeBridge;
    const h = await reload(before, (record) => ({ sessionId: 'live-1', heldShots: 0, record }), {
      routes: unreachable,
      onBridge: (b) => (bridge = b),
      handlers: {
        // The core hands over what it held as soon as the page says it is ready.
        page_ready: () => {
          bridge.emit('tray:stop');
          return null;
        },
      },
    });
    await advance();
    expect(h.log.indexOf('cmd page_restored')).toBeLessThan(h.log.indexOf('cmd page_ready'));
    expect(h.bridge.callsOf('end_capture')).toHaveLength(1);
    expect(stops(h, 'live-1')).toHaveLength(1);
    expect(text('timer-status')).toBe('Not tracking');
  });

  it('asks for the held events when it takes nothing back, too', async () => {
    const before = await busySession();
    const h = await reload(before, () => ({ sessionId: null, heldShots: 0, record: null }), {
      sessions: [],
    });
    expect(h.bridge.callsOf('page_ready')).toHaveLength(1);
  });

  const fallbacks: { name: string; answer: (kept: unknown) => unknown }[] = [
    {
      name: 'the record is for another session',
      answer: (record) => ({ sessionId: 'other-9', heldShots: 4, record }),
    },
    {
      name: 'the core captures nothing',
      answer: (record) => ({ sessionId: null, heldShots: 0, record }),
    },
    {
      name: 'the record is malformed',
      answer: () => ({
        sessionId: 'live-1',
        heldShots: 4,
        record: { session: { id: 'live-1' }, shotCount: 'many' },
      }),
    },
    {
      name: 'the core kept no record',
      answer: () => ({ sessionId: 'live-1', heldShots: 4, record: null }),
    },
    {
      name: 'page_restored fails',
      answer: () => {
        throw 'unknown command';
      },
    },
  ];

  it.each(fallbacks)('when $name: the page starts as it always did', async ({ answer }) => {
    const before = await busySession();
    // The service still runs the session: it is resumed from there, with nothing kept.
    const h = await reload(before, answer, { sessions: [LIVE] });
    expect(storedRecord()).toBeNull();
    expect(started(h)).toEqual([expect.objectContaining({ sessionId: 'live-1' })]);
    expect(screen.queryByTestId('warning-shots')).toBeNull();
    hidePage();
    expect(ask()).not.toBeNull();
    expect(record()).toMatchObject({ shotCount: 0, awaySpans: [], sync: null });
  });

  it('a stale record never brings a session back when the service has none', async () => {
    const before = await busySession();
    const h = await reload(before, (record) => ({ sessionId: 'other-9', heldShots: 0, record }), {
      sessions: [],
    });
    expect(text('timer-status')).toBe('Not tracking');
    expect(started(h)).toEqual([]);
    expect(storedRecord()).toBeNull();
  });
});
