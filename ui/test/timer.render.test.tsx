/**
 * What the clock's second draws again. Counts the components rendered (through Preact's render
 * hook) while the session clock moves on: only the pieces that show time may draw, and none while
 * the page is hidden or nothing is tracked.
 */
import { act, render } from '@testing-library/preact';
import { Fragment, options, type VNode } from 'preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { TimerController } from '../src/timer/controller';
import { TimerStateProvider, useTimer } from '../src/views/timer/context';
import { advance, openTimer, project, ring, rows, text, type Harness } from './timerHarness';

type RenderHook = (vnode: VNode) => void;
// `__r` is Preact's hook called before each component renders (its hooks use it too).
const hooks = options as typeof options & { __r?: RenderHook };

let counting: { names: string[]; stop: () => void } | null = null;

function countRenders() {
  const names: string[] = [];
  const previous = hooks.__r;
  hooks.__r = (vnode) => {
    const type = vnode.type as unknown;
    if (typeof type === 'function' && type !== Fragment) names.push(type.name);
    previous?.(vnode);
  };
  counting = { names, stop: () => (hooks.__r = previous) };
  return names;
}

afterEach(() => {
  counting?.stop();
  counting = null;
});

/**
 * The components that show time: the ring, the figures and the tracked row's clock and pulse, and
 * the running text inside the figures.
 */
const TIME_SHOWING = [
  'ActiveRowSign',
  'ActiveRowTime',
  'DayClock',
  'DayRing',
  'Figures',
  'MovingText',
  'ProgressRing',
];

async function tracking(): Promise<Harness> {
  const h = await openTimer({ projects: [project('p1', 'Alpha'), project('p2', 'Beta')] });
  void act(() => rows()[0]!.click());
  await advance();
  void act(() => h.bridge.emit('kelv:tick', { elapsedSecs: 5 }));
  // The start's toast has gone and its redraws are over.
  await advance(3000);
  return h;
}

const distinct = (names: string[]) => [...new Set(names)].sort();

describe('a second of the session clock', () => {
  it('draws again only the components that show time', async () => {
    await tracking();
    const names = countRenders();
    await advance(1000);
    expect(text('this-session')).toBe('00:00:09');
    // The pulse dot steps too; it is part of the chip but draws on its own.
    expect(distinct(names)).toEqual([...TIME_SHOWING, 'PulseDot'].sort());
    expect(names).not.toContain('TimerScreen');
    expect(names).not.toContain('MainFrame');
  });

  it('a tick from the core draws the same pieces and nothing else', async () => {
    const h = await tracking();
    const names = countRenders();
    void act(() => h.bridge.emit('kelv:tick', { elapsedSecs: 61 }));
    await advance();
    expect(text('this-session')).toBe('00:01:01');
    expect(distinct(names)).toEqual([...TIME_SHOWING, 'PulseDot'].sort());
  });

  it('a report from the core between two of the page’s own steps adds no drawing', async () => {
    const h = await tracking();
    // The core's report comes 400 ms after the page's own step: from then on the step runs out of
    // phase with it, and a step that finds the same whole second must not draw anything.
    await advance(400);
    void act(() => h.bridge.emit('kelv:tick', { elapsedSecs: 8 }));
    await advance();
    const names = countRenders();
    await advance(600);
    expect(names).toEqual([]);
    await advance(1000);
    expect(text('this-session')).toBe('00:00:09');
    expect(distinct(names)).toEqual([...TIME_SHOWING, 'PulseDot'].sort());
  });

  it('draws nothing while the page is hidden, and catches up when shown', async () => {
    const h = await tracking();
    const visibility = vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('hidden');
    void act(() => void document.dispatchEvent(new Event('visibilitychange')));
    await advance();
    const names = countRenders();
    await advance(5000);
    void act(() => h.bridge.emit('kelv:tick', { elapsedSecs: 100 }));
    await advance(61_000);
    expect(names).toEqual([]);

    visibility.mockReturnValue('visible');
    void act(() => void document.dispatchEvent(new Event('visibilitychange')));
    await advance();
    expect(text('this-session')).toBe('00:02:41');
  });

  it('draws nothing while no session is tracked, and its second no longer runs', async () => {
    await tracking();
    const whileTracking = vi.getTimerCount();
    void act(() => ring().click());
    await advance(3000);
    const names = countRenders();
    await advance(5000);
    expect(names).toEqual([]);
    // The heartbeat and the clock's second have both ended.
    expect(vi.getTimerCount()).toBe(whileTracking - 2);
  });
});

describe('the snapshot the dashboard reads', () => {
  it('follows every change but the clock’s seconds, which it takes each minute', () => {
    const controller = new TimerController();
    const seen: number[] = [];
    function Reader() {
      seen.push(useTimer().state.elapsed);
      return null;
    }
    render(
      <TimerStateProvider controller={controller}>
        <Reader />
      </TimerStateProvider>,
    );
    const drawn = seen.length;
    void act(() => controller.clock.store.set({ elapsed: 5 }));
    void act(() => controller.clock.store.set({ elapsed: 6 }));
    expect(seen).toHaveLength(drawn);

    void act(() => controller.clock.store.set({ minute: controller.clock.store.get().minute + 1 }));
    expect(seen.at(-1)).toBe(6);
    void act(() => controller.session.set({ weekTarget: 3600 }));
    expect(seen).toHaveLength(drawn + 2);
  });
});
