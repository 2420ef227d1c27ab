/**
 * Away and sleep through the rendered frame: the idle hint, away spans left out and the decision
 * on them, and the sleep notice. Fake bridge, fake service, fake timers.
 */
import { screen } from '@testing-library/preact';
import { describe, expect, it } from 'vitest';
import { KEYS } from '../src/state/storage';
import { json } from './fakeFetch';
import {
  emit,
  notes,
  openTimer,
  requests,
  ring,
  text,
  ALPHA,
  click,
  startAlpha,
} from './timerHarness';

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
