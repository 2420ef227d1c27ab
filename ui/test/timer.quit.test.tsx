/**
 * The sync badge and its notifications, and quitting while a timer runs: the close dialog's
 * texts, "Stop & sync" with its progress and time limits, "Quit anyway" and "Cancel".
 */
import { act, cleanup, screen, within } from '@testing-library/preact';
import { describe, expect, it } from 'vitest';
import { formatTime } from '../src/lib/format';
import { KEYS } from '../src/state/storage';
import { durationWords, syncBadge } from '../src/timer/syncStatus';
import { noContent } from './fakeFetch';
import {
  advance,
  emit,
  notes,
  openTimer,
  project,
  requests,
  rows,
  text,
  type Harness,
} from './timerHarness';

const ALPHA = project('p1', 'Alpha');

const state = (change: Record<string, unknown> = {}) => ({
  pending: 0,
  lastSyncedAt: null,
  online: true,
  lastError: null,
  ...change,
});

describe('sync badge', () => {
  const synced = '2025-03-12T09:41:27.123Z';
  it.each([
    ['nothing to report', state(), 'ok', 'Synced', 'Synced'],
    ['an upload time', state({ lastSyncedAt: synced }), 'ok', `Synced ${formatTime(synced)}`, null],
    ['blocks waiting while online', state({ pending: 3 }), 'offline', 'Offline · 3 pending', null],
    [
      'an error, whatever else',
      state({ pending: 2, online: false, lastError: 'HTTP 503', lastSyncedAt: synced }),
      'err',
      'Sync error',
      'HTTP 503',
    ],
    [
      'blocks the service refused, with the time and what to do',
      state({ refusedBlocks: 2, refusedSeconds: 4830 }),
      'err',
      'Time refused',
      'The Kelvory server refused 2 blocks of tracked time (1 h 20 min). It is kept on this computer for 7 days: ask your administrator to look into it.',
    ],
    [
      'one refused block of under a minute',
      state({ refusedBlocks: 1, refusedSeconds: 30, lastSyncedAt: synced }),
      'err',
      'Time refused',
      'The Kelvory server refused 1 block of tracked time (less than a minute). It is kept on this computer for 7 days: ask your administrator to look into it.',
    ],
  ])('%s', (_name, sync, cls, label, tooltip) => {
    expect(syncBadge(sync)).toEqual({ cls, label, tooltip: tooltip ?? label });
  });

  it.each([
    [0, 'less than a minute'],
    [59, 'less than a minute'],
    [60, '1 min'],
    [2700, '45 min'],
    [3600, '1 h'],
    [4800, '1 h 20 min'],
    [7259, '2 h'],
  ])('says %i seconds as "%s", as the core does', (secs, words) => {
    expect(durationWords(secs)).toBe(words);
  });

  it('says how much tracked time waits unsaved and how many screenshots were let go', async () => {
    const h = await openTimer({ projects: [ALPHA] });
    const disk = {
      lastError: 'disk: no space left on device',
      lastErrorKind: 'disk',
      lastErrorCause: 'no space left on device',
    };
    await emit(
      h,
      'kelv:sync-state',
      state({ pending: 9, ...disk, unsavedSeconds: 4800, screenshotsDropped: 3 }),
    );
    const badge = screen.getByTestId('sync-badge');
    expect(badge).toHaveClass('err');
    expect(badge).toHaveTextContent('Not saved · 1 h 20 min');
    const said =
      '1 h 20 min of tracked time could not be written to the disk (no space left on device) and is kept in memory — keep Kelvory open until there is room again. 3 screenshots could not be kept meanwhile.';
    expect(text('sync-note')).toBe(said);
    expect(badge).toHaveAttribute('title', said);
    // Saved on disk again (elsewhere), the fault still shown: only the lost screenshots are left.
    await emit(h, 'kelv:sync-state', state({ pending: 9, ...disk, screenshotsDropped: 1 }));
    expect(screen.getByTestId('sync-badge')).toHaveTextContent('Sync error');
    expect(text('sync-note')).toBe('1 screenshot could not be kept meanwhile.');
    await emit(h, 'kelv:sync-state', state());
    expect(screen.queryByTestId('sync-note')).toBeNull();
    expect(screen.getByTestId('sync-badge')).toHaveTextContent('Synced');
  });

  it('is hidden until the first state, then follows every state', async () => {
    const h = await openTimer({ projects: [ALPHA] });
    expect(screen.queryByTestId('sync-badge')).toBeNull();
    await emit(h, 'kelv:sync-state', state({ pending: 3 }));
    const badge = screen.getByTestId('sync-badge');
    expect(badge).toHaveClass('offline');
    expect(badge).toHaveTextContent('Offline · 3 pending');
    await emit(h, 'kelv:sync-state', state({ online: false, lastError: 'connection refused' }));
    expect(screen.getByTestId('sync-badge')).toHaveClass('err');
    expect(screen.getByTestId('sync-badge')).toHaveAttribute('title', 'connection refused');
  });
});

describe('sync notifications', () => {
  const problem =
    "Can't reach the Kelvory server — your tracked time is saved on this device and will upload automatically.";
  const back = 'Back online — your tracked time has been uploaded.';

  it('tell each change of the connection problem once', async () => {
    const h = await openTimer({ projects: [ALPHA] });
    await emit(h, 'kelv:sync-state', state());
    // Offline without an error text is not yet a problem.
    await emit(h, 'kelv:sync-state', state({ online: false }));
    expect(notes(h)).toEqual([]);
    await emit(h, 'kelv:sync-state', state({ online: false, lastError: 'timeout', pending: 1 }));
    await emit(h, 'kelv:sync-state', state({ online: false, lastError: 'refused', pending: 2 }));
    expect(notes(h)).toEqual([problem]);
    await emit(h, 'kelv:sync-state', state({ lastSyncedAt: '2025-03-12T09:00:00.000Z' }));
    await emit(h, 'kelv:sync-state', state());
    expect(notes(h)).toEqual([problem, back]);
  });

  it('say nothing of the connection while the disk takes no writes', async () => {
    const disk = 'disk: no space left on device';
    const full = {
      lastError: disk,
      lastErrorKind: 'disk',
      lastErrorCause: 'no space left on device',
    };
    const cases: { steps: Record<string, unknown>[]; told: string[] }[] = [
      // The disk fails while the service is away, then recovers before the service does.
      {
        steps: [
          { online: false, lastError: 'timeout', pending: 1 },
          { online: false, ...full, pending: 2 },
          { online: false, lastError: 'timeout', pending: 2 },
          {},
        ],
        told: [problem, back],
      },
      // The disk fails while the service answers: neither text is true meanwhile.
      {
        steps: [{ ...full, pending: 1 }, { online: false, ...full }, {}],
        told: [],
      },
    ];
    for (const c of cases) {
      const h = await openTimer({ projects: [ALPHA] });
      await emit(h, 'kelv:sync-state', state());
      for (const step of c.steps) await emit(h, 'kelv:sync-state', state(step));
      expect(notes(h)).toEqual(c.told);
      cleanup();
    }
  });

  it('with the reminder off nothing is told, but the last state is still followed', async () => {
    window.localStorage.setItem(KEYS.reminders, JSON.stringify({ sync: false }));
    const h = await openTimer({ projects: [ALPHA] });
    await emit(h, 'kelv:sync-state', state({ online: false, lastError: 'timeout' }));
    expect(notes(h)).toEqual([]);
    void act(() => screen.getByRole('button', { name: 'Reminders' }).click());
    void act(() => screen.getByLabelText('Notify me about sync / connection problems').click());
    await emit(h, 'kelv:sync-state', state({ online: false, lastError: 'timeout' }));
    expect(notes(h)).toEqual([]);
    await emit(h, 'kelv:sync-state', state());
    expect(notes(h)).toEqual([back]);
  });
});

describe('closing while a timer runs', () => {
  async function trackingAndClosing(pending: number, handlers = {}) {
    const h = await openTimer({ projects: [ALPHA], handlers });
    void act(() => rows()[0]!.click());
    await advance();
    const id = h.bridge.callsOf('begin_capture')[0]!.sessionId as string;
    h.service.route('POST', `/sessions/${id}/stop`, () => noContent());
    h.bridge.calls.length = 0;
    await emit(h, 'app-closing', { capturing: true, pending });
    return { h, id };
  }

  const dialog = () => screen.getByRole('alertdialog', { name: 'Close Kelvory?' });
  const button = (name: string) => within(dialog()).getByRole('button', { name });
  const commands = (h: Harness) => h.bridge.calls.map((c) => c.cmd);

  it.each([
    [0, 'A timer is still running. Your tracked time will be saved.', false],
    [1, "A timer is still running. 1 record haven't synced yet.", true],
    [3, "A timer is still running. 3 records haven't synced yet.", true],
  ])('with %i pending says so', async (pending, line, finePrint) => {
    await trackingAndClosing(pending);
    expect(dialog()).toHaveFocus();
    expect(text('close-text')).toBe(line);
    expect(
      ['Stop & sync', 'Quit anyway', 'Cancel'].map((name) => button(name).textContent),
    ).toEqual(['Stop & sync', 'Quit anyway', 'Cancel']);
    if (finePrint) {
      expect(text('close-fine-print')).toBe(
        '“Quit anyway” keeps your records — they upload next time you open Kelvory.',
      );
    } else {
      expect(screen.queryByTestId('close-fine-print')).toBeNull();
    }
  });

  it.each([
    ['time waits in memory only', 0, 600, 'lost'],
    ['time waits in memory only, records too', 2, 600, 'lost'],
    // Another place on disk took the blocks: they upload next time like any record.
    ['the disk failed but another place took the time', 2, 0, 'keeps'],
    ['the disk failed, nothing waits', 0, 0, null],
  ])('when %s, the fine print says so', async (_name, pending, unsavedSeconds, said) => {
    const { h } = await trackingAndClosing(pending);
    await emit(
      h,
      'kelv:sync-state',
      state({
        lastError: 'disk: read-only file system',
        lastErrorKind: 'disk',
        lastErrorCause: 'read-only file system',
        pending,
        unsavedSeconds,
      }),
    );
    const texts: Record<string, string> = {
      lost: 'Kelvory could not save some of your tracked time to the disk. If you quit before it is uploaded or there is room on the disk again, that time is lost.',
      keeps: '“Quit anyway” keeps your records — they upload next time you open Kelvory.',
    };
    if (said) expect(text('close-fine-print')).toBe(texts[said]);
    else expect(screen.queryByTestId('close-fine-print')).toBeNull();
  });

  it('"Stop & sync" stops locally, shows the upload progress and exits when the flush answers', async () => {
    let finishFlush!: (count: number) => void;
    const { h, id } = await trackingAndClosing(2, {
      queue_count: () => 3,
      flush_now_async: () => new Promise<number>((resolve) => (finishFlush = resolve)),
    });
    void act(() => button('Stop & sync').click());
    await advance();

    const progress = screen.getByRole('dialog', { name: 'Uploading your data…' });
    expect(progress).toHaveTextContent('Saving tracked time before closing.');
    expect(progress).toHaveTextContent('Records remaining: 3');
    expect(text('flush-remaining')).toBe('3');
    expect(h.bridge.callsOf('set_tracking_indicator')).toEqual([{ active: false }]);
    expect(h.bridge.callsOf('flush_now_async')).toEqual([
      { token: 'tok', backend: 'http://127.0.0.1:3099' },
    ]);
    expect(commands(h)).not.toContain('end_capture');
    expect(requests(h.service, 'POST', `/sessions/${id}/stop`)[0]!.body).toEqual({
      endReason: 'stopped',
    });
    // Recorded as stopped here, so that a cut-off stop request cannot resume it next time.
    expect(JSON.parse(window.localStorage.getItem(KEYS.localSessions)!)).toEqual([
      expect.objectContaining({ id, endedAt: expect.any(String) }),
    ]);
    expect(JSON.parse(window.localStorage.getItem(KEYS.stoppedIds)!)).toEqual([id]);

    await emit(h, 'kelv:flush-progress', { remaining: 1 });
    expect(text('flush-remaining')).toBe('1');
    expect(commands(h)).not.toContain('window.destroy');
    finishFlush(0);
    await advance();
    expect(commands(h)).toContain('window.destroy');
    expect(commands(h)).not.toContain('process.exit');
  });

  it('"Stop & sync" waits 25 s at most for the upload', async () => {
    const { h } = await trackingAndClosing(5, {
      flush_now_async: () => new Promise(() => {}),
    });
    void act(() => button('Stop & sync').click());
    await advance(24_999);
    expect(commands(h)).not.toContain('window.destroy');
    await advance(1);
    expect(commands(h)).toContain('window.destroy');
  });

  it.each([
    ['never finishes', () => new Promise(() => {}), 5000],
    [
      'fails',
      () => {
        throw 'no window';
      },
      0,
    ],
  ])('a window destroy that %s ends the process with code 0', async (_name, destroy, wait) => {
    const { h } = await trackingAndClosing(0, { 'window.destroy': destroy });
    void act(() => button('Quit anyway').click());
    await advance(Math.max(0, wait - 1));
    if (wait > 0) expect(h.bridge.callsOf('process.exit')).toEqual([]);
    await advance(1);
    expect(h.bridge.callsOf('process.exit')).toEqual([{ code: 0 }]);
  });

  it('"Quit anyway" stops, ends capture and exits without uploading', async () => {
    let finishEnd!: () => void;
    const { h, id } = await trackingAndClosing(4, {
      end_capture: () => new Promise<null>((resolve) => (finishEnd = () => resolve(null))),
    });
    void act(() => button('Quit anyway').click());
    await advance();
    expect(requests(h.service, 'POST', `/sessions/${id}/stop`)).toHaveLength(1);
    expect(commands(h)).toContain('end_capture');
    expect(commands(h)).not.toContain('window.destroy');
    finishEnd();
    await advance();
    expect(commands(h)).toContain('window.destroy');
    expect(commands(h)).not.toContain('flush_now_async');
  });

  it('"Cancel" keeps the window; the next close asks again', async () => {
    const { h } = await trackingAndClosing(1);
    void act(() => button('Cancel').click());
    await advance();
    expect(h.bridge.callsOf('cancel_close')).toHaveLength(1);
    expect(screen.queryByTestId('close-dialog')).toBeNull();
    expect(text('timer-status')).toBe('Tracking');
    await emit(h, 'app-closing', { capturing: true, pending: 0 });
    expect(dialog()).toBeInTheDocument();
  });

  it('a flush reported outside "Stop & sync" does not open the progress view', async () => {
    const h = await openTimer({ projects: [ALPHA] });
    await emit(h, 'kelv:flush-progress', { remaining: 2 });
    await emit(h, 'app-closing', { capturing: true, pending: 2 });
    expect(dialog()).toBeInTheDocument();
    expect(screen.queryByTestId('close-progress')).toBeNull();
  });

  it('without a session "Stop & sync" sends no stop and still uploads', async () => {
    const h = await openTimer({ projects: [ALPHA] });
    await emit(h, 'app-closing', { capturing: true, pending: 1 });
    void act(() => button('Stop & sync').click());
    await advance();
    expect(
      requests(h.service, 'POST', '/sessions/').filter((r) => r.path.endsWith('/stop')),
    ).toEqual([]);
    expect(h.bridge.callsOf('flush_now_async')).toHaveLength(1);
    expect(h.bridge.callsOf('window.destroy')).toHaveLength(1);
  });
});
