/**
 * Capture health and its notices through the rendered frame: the input hook and screenshot
 * warnings with their notifications, and the screenshot count with its toast. Fake bridge, fake
 * service, fake timers.
 */
import { screen } from '@testing-library/preact';
import { describe, expect, it } from 'vitest';
import { KEYS } from '../src/state/storage';
import {
  advance,
  emit,
  notes,
  openTimer,
  rows,
  text,
  ALPHA,
  BETA,
  click,
  startAlpha,
} from './timerHarness';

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

describe('activity source', () => {
  const hookWarning =
    'Activity tracking is unavailable — your time still counts, but activity % will read 0.';
  it.each([
    {
      source: 'mutter',
      notice:
        'Activity is measured from how long GNOME has seen no keyboard or mouse use. The keyboard and mouse split covers only apps that run through X11.',
    },
    {
      source: 'screensaver',
      notice:
        'Activity is measured from how long your desktop has seen no keyboard or mouse use. The keyboard and mouse split covers only apps that run through X11.',
    },
    {
      source: 'compositor',
      notice:
        'Activity is measured from how long your desktop has seen no keyboard or mouse use. The keyboard and mouse split covers only apps that run through X11.',
    },
  ])('the $source source is named in plain words, in place of the hook warning', async (c) => {
    const h = await openTimer({ projects: [ALPHA], handlers: { capture_health: () => false } });
    await startAlpha(h);
    expect(text('warning-input')).toBe(hookWarning);
    await emit(h, 'kelv:capture-health', { activitySource: c.source });
    expect(text('notice-activity')).toBe(c.notice);
    // The hook seeing nothing is expected here, and activity does not read 0.
    expect(screen.queryByTestId('warning-input')).toBeNull();
    // Other members of the event leave the source alone; an unknown source is ignored.
    await emit(h, 'kelv:capture-health', { screenshots: true, screenshotsReason: null });
    await emit(h, 'kelv:capture-health', { activitySource: 'telepathy' });
    expect(text('notice-activity')).toBe(c.notice);
    // Back to the input hook: no notice, and the hook's own state shows again.
    await emit(h, 'kelv:capture-health', { activitySource: 'hook' });
    expect(screen.queryByTestId('notice-activity')).toBeNull();
    expect(text('warning-input')).toBe(hookWarning);
  });

  it('says nothing before the core names a source, nor while not tracking', async () => {
    const h = await openTimer({ projects: [ALPHA] });
    await emit(h, 'kelv:capture-health', { activitySource: 'mutter' });
    expect(screen.queryByTestId('notice-activity')).toBeNull();
    await startAlpha(h);
    expect(screen.getByTestId('notice-activity')).toBeInTheDocument();
    // A notice on the page, not a desktop notification.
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
