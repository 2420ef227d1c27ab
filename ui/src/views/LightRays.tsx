/**
 * The sign-in screen's decorative backdrop: soft rays of light fanning out from a point that drifts
 * towards the mouse. Pointer moves only set two CSS variables (at most once a frame); the drawing is
 * CSS. With reduced motion the rays stay where they are.
 */
import { useEffect, useRef } from 'preact/hooks';
import { prefersReducedMotion } from '../lib/hooks';

export function LightRays() {
  const ref = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const el = ref.current;
    if (!el || prefersReducedMotion()) return;
    let frame = 0;
    let x = 0.5;
    let y = 0;
    const apply = () => {
      frame = 0;
      el.style.setProperty('--ray-x', `${(x * 100).toFixed(2)}%`);
      el.style.setProperty('--ray-y', `${(y * 100).toFixed(2)}%`);
    };
    const onMove = (event: PointerEvent) => {
      const w = window.innerWidth || 1;
      const h = window.innerHeight || 1;
      // The source stays above the card and follows the pointer at a third of its travel, which
      // reads as light rather than as a cursor effect.
      x = 0.5 + (event.clientX / w - 0.5) / 1.5;
      y = -0.15 + (event.clientY / h) * 0.3;
      if (!frame) frame = requestAnimationFrame(apply);
    };
    window.addEventListener('pointermove', onMove, { passive: true });
    return () => {
      window.removeEventListener('pointermove', onMove);
      if (frame) cancelAnimationFrame(frame);
    };
  }, []);

  return (
    <div class="light-rays" ref={ref} aria-hidden="true">
      <div class="light-rays__fan" />
      <div class="light-rays__glow" />
    </div>
  );
}
