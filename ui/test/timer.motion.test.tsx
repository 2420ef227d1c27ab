/**
 * What moves on the timer while tracking: the ring's arc, which moves only when the change shows,
 * and the pulse, which steps with the session clock instead of animating on its own.
 */
import { render, screen } from '@testing-library/preact';
import { describe, expect, it } from 'vitest';
import { arcOffset, ProgressRing, RING_RADIUS } from '../src/views/timer/ProgressRing';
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
