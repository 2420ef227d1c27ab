/**
 * Update checks: version comparison, what counts as an offer, the periodic check with its
 * announcements, the manual check in the footer, the tray's item, and the update dialog.
 */
import { act, render, screen, within } from '@testing-library/preact';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from '../src/app/App';
import { compareVersions } from '../src/lib/versions';
import { KEYS } from '../src/state/storage';
import type { UpdateOffer } from '../src/updates/updates';
import { installFakeBridge, type FakeBridge } from './fakeBridge';
import { advance, FAKE_TIMERS, openTimer, project, text } from './timerHarness';

describe('compareVersions', () => {
  it.each([
    ['1.2', '1.2.0', 0],
    ['1.2.0', '1.2', 0],
    ['1.10', '1.9', 1],
    ['1.9', '1.10', -1],
    ['1.4.9', '1.4.10', -1],
    ['2.0.0', '1.99.99', 1],
    ['1.2.3-beta', '1.2.3', 0],
    ['1.2.x', '1.2.0', 0],
    ['1.2.4rc1', '1.2.3', 1],
    ['', '0', 0],
    ['0.0.1', '', 1],
    ['v2', '1', -1],
  ])('%s against %s is %i', (a, b, expected) => {
    expect(compareVersions(a, b)).toBe(expected);
  });
});

let bridge: FakeBridge;
let manifest: unknown;

beforeEach(() => {
  manifest = null;
  bridge = installFakeBridge({
    'app.version': () => '1.4.10',
    'updater.check': () => manifest,
  });
});

/** A fresh copy of the module, as a new page would have it. */
async function freshUpdates() {
  vi.resetModules();
  return import('../src/updates/updates');
}

function collectOffers(): UpdateOffer[] {
  const offers: UpdateOffer[] = [];
  const onFound = (e: Event) => offers.push((e as CustomEvent<UpdateOffer>).detail);
  window.addEventListener('kelv:update-found', onFound);
  return offers;
}

describe('checkForUpdate', () => {
  it('offers a newer version with its notes trimmed', async () => {
    const { checkForUpdate } = await freshUpdates();
    manifest = { version: '1.5.0', body: '  Faster sync.\n', date: '2025-03-01' };
    const result = await checkForUpdate(true);
    expect(result).toEqual({
      kind: 'available',
      offer: {
        version: '1.5.0',
        current: '1.4.10',
        notes: 'Faster sync.',
        install: expect.any(Function),
      },
    });
  });

  it.each([
    ['the same version', '1.4.10'],
    ['an older version', '1.4.9'],
    ['an equal version written shorter', '1.4.10.0'],
  ])('refuses %s', async (_name, version) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { checkForUpdate } = await freshUpdates();
    manifest = { version };
    expect(await checkForUpdate(false)).toEqual({ kind: 'current', version: '1.4.10' });
    expect(warn).toHaveBeenCalledWith(`[updater] refusing 1.4.10 → ${version} (not newer)`);
  });

  it('treats a skipped version as current only when asked to', async () => {
    const info = vi.spyOn(console, 'info').mockImplementation(() => {});
    window.localStorage.setItem(KEYS.skippedUpdates, JSON.stringify(['1.5.0']));
    const { checkForUpdate } = await freshUpdates();
    manifest = { version: '1.5.0' };
    expect(await checkForUpdate(true)).toEqual({ kind: 'current', version: '1.4.10' });
    expect(info).toHaveBeenCalledWith('[updater] 1.5.0 was skipped by the user');
    expect((await checkForUpdate(false)).kind).toBe('available');
  });

  it('a failing updater gives "unknown" and is logged', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { checkForUpdate } = await freshUpdates();
    bridge.on('updater.check', () => {
      throw 'signature mismatch';
    });
    expect(await checkForUpdate(true)).toEqual({ kind: 'unknown' });
    expect(error).toHaveBeenCalledWith('[updater] check failed:', expect.anything());
  });

  it('a program of the system is "managed", not a failure, and never installs', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { checkForUpdate, installUpdateNow } = await freshUpdates();
    manifest = { managed: true, message: 'Updates come through apt.' };
    expect(await checkForUpdate(false)).toEqual({
      kind: 'managed',
      message: 'Updates come through apt.',
    });
    await installUpdateNow();
    expect(bridge.callsOf('updater.download_and_install')).toEqual([]);
    expect(error).not.toHaveBeenCalled();
  });

  it('the offer installs, then restarts', async () => {
    const { checkForUpdate } = await freshUpdates();
    manifest = { version: '2.0.0' };
    const result = await checkForUpdate(true);
    if (result.kind !== 'available') throw new Error('no offer');
    await result.offer.install();
    expect(bridge.calls.map((c) => c.cmd).slice(-2)).toEqual([
      'updater.download_and_install',
      'process.restart',
    ]);
  });
});

describe('the periodic check', () => {
  beforeEach(() => {
    vi.useFakeTimers(FAKE_TIMERS);
    vi.spyOn(console, 'info').mockImplementation(() => {});
  });

  const announcements = () => bridge.callsOf('notify_os').map((a) => a.body as string);

  it('runs once per page life, every 360 minutes, and announces each version once', async () => {
    const { startPeriodicUpdateCheck } = await freshUpdates();
    const offers = collectOffers();
    manifest = { version: '1.5.0' };
    startPeriodicUpdateCheck();
    startPeriodicUpdateCheck();
    await advance();
    expect(bridge.callsOf('updater.check')).toHaveLength(1);
    expect(offers.map((o) => o.version)).toEqual(['1.5.0']);
    expect(announcements()).toEqual([
      "Version 1.5.0 is available — you're on 1.4.10. Open Kelvory to install it.",
    ]);

    await advance(21_599_999);
    expect(bridge.callsOf('updater.check')).toHaveLength(1);
    await advance(1);
    expect(bridge.callsOf('updater.check')).toHaveLength(2);
    // Offered again ("Remind me later" only postpones), but announced only once.
    expect(offers.map((o) => o.version)).toEqual(['1.5.0', '1.5.0']);
    expect(announcements()).toHaveLength(1);

    manifest = { version: '1.6.0' };
    await advance(21_600_000);
    expect(announcements()).toEqual([
      "Version 1.5.0 is available — you're on 1.4.10. Open Kelvory to install it.",
      "Version 1.6.0 is available — you're on 1.4.10. Open Kelvory to install it.",
    ]);
  });

  it('skips skipped versions, and tells nothing with the updates reminder off', async () => {
    window.localStorage.setItem(KEYS.skippedUpdates, JSON.stringify(['1.5.0']));
    window.localStorage.setItem(KEYS.reminders, JSON.stringify({ updates: false }));
    const { startPeriodicUpdateCheck } = await freshUpdates();
    const offers = collectOffers();
    manifest = { version: '1.5.0' };
    startPeriodicUpdateCheck();
    await advance();
    expect(offers).toEqual([]);
    manifest = { version: '1.5.1' };
    await advance(21_600_000);
    expect(offers.map((o) => o.version)).toEqual(['1.5.1']);
    expect(announcements()).toEqual([]);
  });

  it('after a rest of the page the next check comes when it was due, and nothing is told twice', async () => {
    const before = await freshUpdates();
    manifest = { version: '1.5.0' };
    before.startPeriodicUpdateCheck();
    await advance();
    expect(announcements()).toHaveLength(1);
    // An hour later the page rests; the page that is loaded next is a new copy of the module.
    await advance(3_600_000);
    before.keepUpdateScheduleForRest();
    // The old page's timers end with it (clearing them also puts the fake clock back).
    const restedAt = Date.now();
    vi.clearAllTimers();
    vi.setSystemTime(restedAt);
    const after = await freshUpdates();
    const offers = collectOffers();
    after.startPeriodicUpdateCheck();
    await advance();
    expect(window.localStorage.getItem(KEYS.updateRest)).toBeNull();
    expect(bridge.callsOf('updater.check')).toHaveLength(1);
    await advance(5 * 3_600_000 - 1);
    expect(offers).toEqual([]);
    await advance(1);
    expect(offers.map((o) => o.version)).toEqual(['1.5.0']);
    expect(announcements()).toHaveLength(1);
    await advance(21_600_000);
    expect(bridge.callsOf('updater.check')).toHaveLength(3);
  });

  it.each([
    ['older than the interval', () => ({ lastCheckAt: Date.now() - 21_600_000, announced: [] })],
    ['in the future (the clock was set back)', () => ({ lastCheckAt: Date.now() + 60_000 })],
    ['malformed', () => ({ lastCheckAt: 'noon', announced: ['1.5.0'] })],
  ])('a carried schedule %s is dropped: the check runs at once', async (_, stored) => {
    window.localStorage.setItem(KEYS.updateRest, JSON.stringify(stored()));
    const { startPeriodicUpdateCheck } = await freshUpdates();
    manifest = { version: '1.5.0' };
    startPeriodicUpdateCheck();
    await advance();
    expect(bridge.callsOf('updater.check')).toHaveLength(1);
    expect(announcements()).toHaveLength(1);
    expect(window.localStorage.getItem(KEYS.updateRest)).toBeNull();
  });

  it('says nothing at all for a program of the system', async () => {
    const { startPeriodicUpdateCheck } = await freshUpdates();
    const offers = collectOffers();
    manifest = {
      managed: true,
      message: "Updates for Kelvory come through your system's package manager.",
    };
    startPeriodicUpdateCheck();
    await advance();
    await advance(21_600_000);
    expect(bridge.callsOf('updater.check')).toHaveLength(2);
    expect(offers).toEqual([]);
    expect(announcements()).toEqual([]);
  });
});

describe('checks from the timer', () => {
  const ALPHA = project('p1', 'Alpha');

  async function timer(handlers: Record<string, (args: Record<string, unknown>) => unknown>) {
    return openTimer({
      projects: [ALPHA],
      handlers: { 'app.version': () => '1.4.10', ...handlers },
    });
  }

  it('the footer button offers even a skipped version, and is busy meanwhile', async () => {
    window.localStorage.setItem(KEYS.skippedUpdates, JSON.stringify(['1.5.0']));
    let answer!: (m: unknown) => void;
    await timer({ 'updater.check': () => new Promise((resolve) => (answer = resolve)) });
    const offers = collectOffers();
    const button = screen.getByTestId('check-updates');
    expect(button).toHaveAttribute('title', 'Check for updates');
    await act(() => button.click());
    await advance();
    expect(button).toBeDisabled();
    expect(button).toHaveAttribute('title', 'Checking for updates…');
    expect(button).toHaveAccessibleName('Checking for updates');
    answer({ version: '1.5.0' });
    await advance();
    expect(offers.map((o) => o.version)).toEqual(['1.5.0']);
    expect(button).toBeEnabled();
  });

  const MANAGED = "Updates for Kelvory come through your system's package manager.";

  it.each([
    ['up to date', () => null, 'toast', "You're on the latest version (1.4.10)"],
    ['a program of the system', () => ({ managed: true, message: MANAGED }), 'toast', MANAGED],
    [
      'unreachable',
      () => {
        throw 'offline';
      },
      'timer-error',
      "Couldn't check for updates. Check your connection.",
    ],
  ])('the footer button when %s', async (_name, check, where, line) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await timer({ 'updater.check': check });
    await act(() => screen.getByTestId('check-updates').click());
    await advance();
    expect(text(where)).toBe(line);
  });

  it('the tray installs at once, a skipped version included', async () => {
    window.localStorage.setItem(KEYS.skippedUpdates, JSON.stringify(['1.5.0']));
    const h = await timer({ 'updater.check': () => ({ version: '1.5.0' }) });
    const offers = collectOffers();
    vi.spyOn(console, 'info').mockImplementation(() => {});
    await act(() => h.bridge.emit('tray:updates'));
    await advance();
    expect(offers).toEqual([]);
    expect(h.bridge.calls.map((c) => c.cmd).slice(-2)).toEqual([
      'updater.download_and_install',
      'process.restart',
    ]);
  });

  it.each([
    ['up to date', () => null, "You're on the latest version."],
    [
      'unreachable',
      () => {
        throw 'offline';
      },
      "Couldn't check for updates. Check your connection.",
    ],
  ])('the tray when %s says so in the error line', async (_name, check, line) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const h = await timer({ 'updater.check': check });
    await act(() => h.bridge.emit('tray:updates'));
    await advance();
    expect(text('timer-error')).toBe(line);
    expect(h.bridge.callsOf('updater.download_and_install')).toEqual([]);
  });

  it('the tray for a program of the system says where updates come from, not a failure', async () => {
    const h = await timer({ 'updater.check': () => ({ managed: true, message: MANAGED }) });
    void act(() => h.bridge.emit('tray:updates'));
    await advance();
    expect(text('toast')).toBe(MANAGED);
    expect(screen.queryByTestId('timer-error')?.textContent ?? '').toBe('');
    expect(h.bridge.callsOf('updater.download_and_install')).toEqual([]);
  });
});

describe('installUpdateNow', () => {
  it('refuses a version that is not newer', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { installUpdateNow } = await freshUpdates();
    manifest = { version: '1.4.9' };
    await installUpdateNow();
    expect(bridge.callsOf('updater.download_and_install')).toEqual([]);
    expect(warn).toHaveBeenCalledWith('[updater] refusing 1.4.10 → 1.4.9 (not newer)');
  });

  it('logs a failed download as a failed check and does not restart', async () => {
    vi.spyOn(console, 'info').mockImplementation(() => {});
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { installUpdateNow } = await freshUpdates();
    manifest = { version: '1.5.0' };
    bridge.on('updater.download_and_install', () => {
      throw 'download failed';
    });
    await installUpdateNow();
    expect(error).toHaveBeenCalledWith('[updater] check failed:', expect.anything());
    expect(bridge.callsOf('process.restart')).toEqual([]);
  });
});

describe('the update dialog', () => {
  function offer(install: () => Promise<void>, notes = 'Faster sync.\nFewer clicks.') {
    return { version: '1.5.0', current: '1.4.10', notes, install };
  }

  async function showDialog(o: UpdateOffer) {
    render(<App />);
    await act(async () => {
      window.dispatchEvent(new CustomEvent('kelv:update-found', { detail: o }));
    });
    return screen.getByRole('dialog', { name: 'A new version of Kelvory is available' });
  }

  it('shows the versions and the notes; "Skip this version" remembers it', async () => {
    const dialog = await showDialog(offer(vi.fn()));
    expect(within(dialog).getByTestId('update-line')).toHaveTextContent(
      'Kelvory 1.5.0 is ready to install — you have 1.4.10.',
    );
    expect(within(dialog).getByText('1.5.0').tagName).toBe('STRONG');
    expect(dialog).toHaveTextContent('What’s new');
    expect(text('update-notes')).toBe('Faster sync.\nFewer clicks.');
    expect(dialog).toHaveTextContent(
      'Kelvory will close and reopen. Any tracked time is saved first.',
    );
    await act(() => within(dialog).getByRole('button', { name: 'Skip this version' }).click());
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(JSON.parse(window.localStorage.getItem(KEYS.skippedUpdates)!)).toEqual(['1.5.0']);
  });

  it('"Remind me later" only closes; without notes there is no "What’s new"', async () => {
    const dialog = await showDialog(offer(vi.fn(), ''));
    expect(dialog).not.toHaveTextContent('What’s new');
    await act(() => within(dialog).getByRole('button', { name: 'Remind me later' }).click());
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(window.localStorage.getItem(KEYS.skippedUpdates)).toBeNull();
  });

  it('installing disables the buttons; a failure shows the error and allows another try', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    let fail!: (reason: unknown) => void;
    const install = vi.fn(() => new Promise<void>((_, reject) => (fail = reject)));
    const dialog = await showDialog(offer(install));
    const installButton = within(dialog).getByRole('button', { name: 'Install and restart' });
    await act(async () => installButton.click());
    expect(installButton).toHaveTextContent('Installing…');
    for (const b of within(dialog).getAllByRole('button')) expect(b).toBeDisabled();
    await act(async () => fail('network'));
    expect(error).toHaveBeenCalledWith('[updater] install failed:', 'network');
    expect(text('update-error')).toBe(
      'The update couldn’t be installed. Check your connection and try again.',
    );
    for (const b of within(dialog).getAllByRole('button')) expect(b).toBeEnabled();
    await act(async () => installButton.click());
    expect(install).toHaveBeenCalledTimes(2);
    expect(screen.queryByTestId('update-error')).toBeNull();
  });
});
