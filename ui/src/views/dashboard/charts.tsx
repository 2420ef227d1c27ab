/** The dashboard's charts, drawn as SVG in the sizes the views are laid out for. */
import { useState } from 'preact/hooks';
import { formatDuration } from '../../lib/format';
import { DAY_NAMES } from './figures';

export const LINE_W = 640;
export const LINE_H = 170;

/** Where each day's point sits: x spread over the width, y scaled to the largest day. */
export function linePoints(hours: readonly number[]): { x: number; y: number }[] {
  const top = Math.max(1, ...hours);
  return hours.map((h, i) => ({ x: (i * LINE_W) / 6, y: LINE_H - (h / top) * 140 - 14 }));
}

/** The week's hours per day as a line with a shaded area below; hovering a day shows its time. */
export function LineChart({ hours }: { hours: readonly number[] }) {
  const [hover, setHover] = useState<number | null>(null);
  const points = linePoints(hours);
  const line = points.map((p, i) => `${i ? 'L' : 'M'}${p.x},${p.y}`).join(' ');
  const area = `M0,${LINE_H} ${points.map((p) => `L${p.x},${p.y}`).join(' ')} L${LINE_W},${LINE_H} Z`;
  const label = (i: number) => `${DAY_NAMES[i]} · ${formatDuration((hours[i] ?? 0) * 3600)}`;
  const column = LINE_W / 6;
  return (
    <div class="line-chart" data-testid="line-chart">
      <svg
        viewBox={`0 0 ${LINE_W} ${LINE_H}`}
        width={LINE_W}
        height={LINE_H}
        role="img"
        aria-label={hours.map((_, i) => label(i)).join(', ')}
        onMouseLeave={() => setHover(null)}
      >
        <defs>
          <linearGradient id="line-chart-fill" x1="0" y1="0" x2="0" y2="1">
            <stop offset="0%" stop-color="var(--kv-brand-500)" stop-opacity="0.28" />
            <stop offset="100%" stop-color="var(--kv-brand-500)" stop-opacity="0" />
          </linearGradient>
        </defs>
        <path class="line-chart__area" d={area} fill="url(#line-chart-fill)" />
        <path class="line-chart__line" d={line} fill="none" />
        {points.map((p, i) => (
          <rect
            key={i}
            class="line-chart__column"
            data-day={i}
            x={Math.max(0, p.x - column / 2)}
            y={0}
            width={column}
            height={LINE_H}
            fill="transparent"
            onMouseEnter={() => setHover(i)}
          />
        ))}
        {hover !== null && (
          <g class="line-chart__mark" pointer-events="none">
            <line x1={points[hover]!.x} x2={points[hover]!.x} y1={0} y2={LINE_H} />
            <circle cx={points[hover]!.x} cy={points[hover]!.y} r={5} />
          </g>
        )}
      </svg>
      <div class="line-chart__days" aria-hidden="true">
        {DAY_NAMES.map((d) => (
          <span key={d}>{d}</span>
        ))}
      </div>
      {hover !== null && (
        <div
          class="line-chart__tip"
          role="status"
          style={{ left: `${(points[hover]!.x / LINE_W) * 100}%` }}
        >
          {label(hover)}
        </div>
      )}
    </div>
  );
}

export const GAUGE_W = 200;
export const GAUGE_H = 110;
export const GAUGE_R = 82;
export const GAUGE_STROKE = 16;

/** A half ring filled to `fraction` (clamped to 0..1; nothing drawn under 1 %). */
export function Gauge({ fraction, label }: { fraction: number; label: string }) {
  const f = Number.isFinite(fraction) ? Math.max(0, Math.min(1, fraction)) : 0;
  const cx = GAUGE_W / 2;
  const cy = 100;
  const arc = `M${cx - GAUGE_R},${cy} A${GAUGE_R},${GAUGE_R} 0 0 1 ${cx + GAUGE_R},${cy}`;
  const length = Math.PI * GAUGE_R;
  return (
    <svg
      class="gauge"
      viewBox={`0 0 ${GAUGE_W} ${GAUGE_H}`}
      width={GAUGE_W}
      height={GAUGE_H}
      role="img"
      aria-label={`${Math.round(f * 100)}% of the target`}
    >
      <path class="gauge__track" d={arc} fill="none" stroke-width={GAUGE_STROKE} />
      {f >= 0.01 && (
        <path
          class="gauge__fill"
          data-testid="gauge-fill"
          d={arc}
          fill="none"
          stroke-width={GAUGE_STROKE}
          stroke-linecap="round"
          stroke-dasharray={`${f * length} ${length}`}
        />
      )}
      <text class="gauge__label" x={cx} y={cy - 8} text-anchor="middle">
        {label}
      </text>
    </svg>
  );
}

/** Seven small bars, each as high as its share of the largest (at least 1), never under 8 %. */
export function MiniBars({ values }: { values: readonly number[] }) {
  const top = Math.max(1, ...values);
  return (
    <div class="mini-bars" aria-hidden="true">
      {values.map((v, i) => (
        <span
          key={i}
          class="mini-bars__bar"
          style={{ height: `${Math.max(8, (v / top) * 100)}%` }}
        />
      ))}
    </div>
  );
}

/** A horizontal bar of a fraction 0..1; `high` colours an activity at 50 % or more. */
export function Bar({ fraction, tone }: { fraction: number; tone?: 'high' | 'low' }) {
  const f = Math.max(0, Math.min(1, Number.isFinite(fraction) ? fraction : 0));
  return (
    <span class={`bar${tone ? ` bar--${tone}` : ''}`} aria-hidden="true">
      <span class="bar__fill" style={{ width: `${f * 100}%` }} />
    </span>
  );
}
