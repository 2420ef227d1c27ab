/**
 * What moves on the timer while tracking: the ring's arc, which moves only when the change shows,
 * the pulse, which steps with the session clock instead of animating on its own, and the running
 * figures, whose text is put in place as a new node instead of being edited.
 */
import { render, screen } from '@testing-library/preact';
import { describe, expect, it } from 'vitest';
import {
  arcOffset,
  ProgressRing,
  RING_RADIUS,
  stepsWithoutEasing,
} from '../src/views/timer/ProgressRing';
import { MovingText } from '../src/views/timer/MovingText';
import { pulseBeat } from '../src/views/timer/TimerScreen';

const CIRCUMFERENCE = 2 * Math.PI * RING_RADIUS;

describe('the progress ring', () => {
  it.each([
    [0, Math.round(CIRCUMFERENCE)],
    [0.25, Math.round(CIRCUMFERENCE * 0.75)],
    [1, 0],
    [-0.5, Math.round(CIRCUMFERENCE)],
    [3, 0],
  ])('a share of %s leaves %s pixels of the circle undrawn', (fraction, offset) => {
    expect(arcOffset(fraction)).toBe(offset);
  });

  it('holds still through the seconds of an eight-hour day that do not change the arc', () => {
    const second = 1 / (8 * 3600);
    const at = (s: number) => arcOffset(0.4 + s * second);
    // About 47 seconds of an eight-hour day per pixel: most seconds leave the offset as it was,
    // so the eased transition does not run every second.
    const changes = Array.from({ length: 120 }, (_, s) => at(s + 1) !== at(s)).filter(
      Boolean,
    ).length;
    expect(changes).toBeGreaterThanOrEqual(2);
    expect(changes).toBeLessThanOrEqual(3);
  });

  it('draws the arc with the offset for its share', () => {
    render(
      <ProgressRing fraction={0.5} tracking>
        <span />
      </ProgressRing>,
    );
    const arc = screen.getByTestId('ring-arc');
    expect(arc).toHaveAttribute('stroke-dashoffset', String(Math.round(CIRCUMFERENCE / 2)));
    expect(arc).toHaveAttribute('data-fraction', '0.5000');
  });

  it.each([
    [undefined, 300, false, 'the first drawing'],
    [300, 300, true, 'no change'],
    [300, 299, true, 'one pixel more of the day'],
    [299, 300, true, 'one pixel back'],
    [300, 298, false, 'two pixels at once'],
    [609, 0, false, 'the whole day at once'],
  ])('from %s to %s it moves without easing: %s (%s)', (from, to, expected, _case) => {
    expect(stepsWithoutEasing(from, to)).toBe(expected);
  });

  it('eases a change that shows and draws one-pixel steps at once', () => {
    const pixel = 1 / CIRCUMFERENCE;
    const ring = (fraction: number) => (
      <ProgressRing fraction={fraction} tracking>
        <span />
      </ProgressRing>
    );
    const { rerender } = render(ring(0.5));
    const arc = () => screen.getByTestId('ring-arc');
    expect(arc()).not.toHaveClass('is-step');
    rerender(ring(0.5 + pixel));
    expect(arc()).toHaveClass('is-step');
    expect(arc()).toHaveAttribute('stroke-dashoffset', String(Math.round(CIRCUMFERENCE / 2) - 1));
    rerender(ring(0.75));
    expect(arc()).not.toHaveClass('is-step');
    rerender(ring(0.75));
    expect(arc()).toHaveClass('is-step');
  });
});

describe('the tracking pulse', () => {
  it.each([
    [0, 'is-beat-0'],
    [0.99, 'is-beat-0'],
    [1, 'is-beat-1'],
    [2.5, 'is-beat-2'],
    [3, 'is-beat-3'],
    [4, 'is-beat-0'],
    [3601, 'is-beat-1'],
    [-2, 'is-beat-0'],
  ])('after %s s of the session it is at %s', (elapsed, beat) => {
    expect(pulseBeat(elapsed)).toBe(beat);
  });
});

describe('a running figure', () => {
  it.each([
    ['the next second', '00:00:01', '00:00:02', true],
    ['a new hour', '00:59:59', '01:00:00', true],
    ['a session that ended', '00:12:34', '—', true],
    ['the same second drawn again', '00:00:01', '00:00:01', false],
  ])('%s: the text node is replaced only when the text changes', (_, before, after, replaced) => {
    const { container, rerender } = render(
      <p>
        <MovingText text={before} />
      </p>,
    );
    const figure = container.querySelector('p')!;
    const node = figure.firstChild;
    rerender(
      <p>
        <MovingText text={after} />
      </p>,
    );
    expect(figure.textContent).toBe(after);
    expect(figure.childNodes).toHaveLength(1);
    expect(figure.firstChild !== node).toBe(replaced);
    // The old node is left as it was, never edited into the new text.
    expect(node?.textContent).toBe(before);
  });
});
