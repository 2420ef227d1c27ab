/**
 * The day's progress: a ring whose arc starts at the top and runs clockwise over the share of the
 * day's target already worked, easing to a new length. The centre holds the status, the day's
 * clock and the start or stop button.
 */
import type { ComponentChildren } from 'preact';
import { useRef } from 'preact/hooks';

export const RING_SIZE = 208;
export const RING_RADIUS = 97;
export const RING_STROKE = 14;
const CIRCUMFERENCE = 2 * Math.PI * RING_RADIUS;

/**
 * The arc's dash offset for a fraction, in whole pixels. The day's share grows by a fraction of a
 * pixel every second while tracking; easing each of those invisible steps would keep the renderer
 * busy without pause. Whole pixels change the arc only when the change shows.
 */
export function arcOffset(fraction: number): number {
  const clamped = Math.min(Math.max(fraction, 0), 1);
  return Math.round(CIRCUMFERENCE * (1 - clamped));
}

/**
 * Whether the arc moves from one offset to the next without easing. While tracking, the arc grows
 * by one pixel at a time; easing a one-pixel step cannot be seen, yet it redraws the whole ring
 * about fifty times. Longer changes (a session started or stopped, the window shown again after a
 * while) still ease.
 */
export function stepsWithoutEasing(from: number | undefined, to: number): boolean {
  return from !== undefined && Math.abs(to - from) <= 1;
}

export function ProgressRing({
  fraction,
  tracking,
  children,
}: {
  fraction: number;
  tracking: boolean;
  children: ComponentChildren;
}) {
  const centre = RING_SIZE / 2;
  const offset = arcOffset(fraction);
  // The offset drawn before this one, to tell a one-pixel step from a change worth easing.
  const drawn = useRef<number | undefined>(undefined);
  const step = stepsWithoutEasing(drawn.current, offset);
  drawn.current = offset;
  return (
    <div class={`ring${tracking ? ' is-tracking' : ''}`} data-testid="progress-ring">
      <svg
        class="ring__svg"
        width={RING_SIZE}
        height={RING_SIZE}
        viewBox={`0 0 ${RING_SIZE} ${RING_SIZE}`}
        aria-hidden="true"
        focusable="false"
      >
        <circle
          class="ring__track"
          cx={centre}
          cy={centre}
          r={RING_RADIUS}
          fill="none"
          stroke-width={RING_STROKE}
        />
        {/* Rotated so that the stroke begins at 12 o'clock; a circle's stroke runs clockwise. */}
        <circle
          class={`ring__arc${step ? ' is-step' : ''}`}
          data-testid="ring-arc"
          data-fraction={fraction.toFixed(4)}
          cx={centre}
          cy={centre}
          r={RING_RADIUS}
          fill="none"
          stroke-width={RING_STROKE}
          stroke-linecap={fraction > 0 ? 'round' : 'butt'}
          stroke-dasharray={CIRCUMFERENCE.toFixed(3)}
          stroke-dashoffset={offset}
          transform={`rotate(-90 ${centre} ${centre})`}
        />
      </svg>
      <div class="ring__centre">{children}</div>
    </div>
  );
}
