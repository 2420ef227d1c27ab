/** The ring's arc: where it stands for a share of the day, and that it moves only when it shows. */
import { render, screen } from '@testing-library/preact';
import { describe, expect, it } from 'vitest';
import { arcOffset, ProgressRing, RING_RADIUS } from '../src/views/timer/ProgressRing';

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
