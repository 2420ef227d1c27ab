/**
 * The session clock and the worked-time totals through the rendered frame: readings and ticks
 * from the core, the page's own count when no capture runs, the hidden window, and the day's and
 * week's figures. Fake bridge, fake service, fake timers.
 */
import { act, screen, within } from '@testing-library/preact';
import { describe, expect, it, vi } from 'vitest';
import type { Session } from '../src/service/types';
import { KEYS } from '../src/state/storage';
import {
  advance,
  emit,
  openTimer,
  requests,
  rows,
  text,
  ALPHA,
  serviceSession,
  startAlpha,
  emitTick,
} from './timerHarness';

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
    void act(() => {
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
    void act(() => void document.dispatchEvent(new Event('visibilitychange')));
    emitTick(h, 20);
    await advance(3000);
    expect(text('this-session')).toBe('00:00:10');
    visibility.mockReturnValue('visible');
    void act(() => void document.dispatchEvent(new Event('visibilitychange')));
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
    void act(() => {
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
