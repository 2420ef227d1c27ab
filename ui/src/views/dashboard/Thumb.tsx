/**
 * A screenshot's card picture, held decoded only while it is near the visible area. Cards show
 * the service's small copy where it offers one; where it does not they show the full-size image
 * (a 4K one is 33 MB decoded), so a long gallery keeps an image element only for the cards
 * around the view; the others show their frame without a picture.
 */
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';

/** How far beyond the visible area (in pixels) cards keep their picture. */
export const KEEP_MARGIN_PX = 400;

type Listener = (near: boolean) => void;
let shared: IntersectionObserver | null = null;
const listeners = new Map<Element, Listener>();

function observer(): IntersectionObserver | null {
  if (typeof IntersectionObserver !== 'function') return null;
  if (!shared) {
    shared = new IntersectionObserver(
      (entries) => {
        for (const e of entries) listeners.get(e.target)?.(e.isIntersecting);
      },
      { rootMargin: `${KEEP_MARGIN_PX}px 0px` },
    );
  }
  return shared;
}

interface Props {
  src: string;
  alt?: string;
  class?: string;
}

export function Thumb({ src, alt = '', class: extra }: Props) {
  const frame = useRef<HTMLSpanElement>(null);
  // Without an observer (an old engine) every picture is kept, as a plain lazy image would be.
  const [near, setNear] = useState(() => observer() === null);
  useEffect(() => {
    const element = frame.current;
    const o = observer();
    if (!element || !o) return;
    listeners.set(element, setNear);
    o.observe(element);
    return () => {
      o.unobserve(element);
      listeners.delete(element);
    };
  }, []);
  // A removed image element keeps its decoded picture until the script engine collects it,
  // which a long scroll outpaces; dropping its source lets the engine free the picture at once.
  const picture = useRef<HTMLImageElement>(null);
  useLayoutEffect(() => {
    const element = picture.current;
    if (!near || !element) return;
    return () => element.removeAttribute('src');
  }, [near, src]);
  return (
    <span class={`thumb${extra ? ` ${extra}` : ''}`} ref={frame}>
      {near && <img ref={picture} src={src} alt={alt} loading="lazy" decoding="async" />}
    </span>
  );
}
