/**
 * Paging of the screenshot gallery: pages of the service's list, asked for one at a time while
 * the marker below the gallery is near the visible area; a new range starts afresh and drops the
 * answers of requests sent before it.
 */
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { messageOr } from '../../lib/errors';
import { screenshotPage } from '../../service/api';
import type { Screenshot } from '../../service/types';

/** How close (in pixels) the marker must come to the visible area for the next page. */
export const PAGE_AHEAD_PX = 500;

export interface GalleryState {
  items: Screenshot[];
  cursor: string | null;
  done: boolean;
  error: string | null;
  loading: boolean;
}

const START: GalleryState = { items: [], cursor: null, done: false, error: null, loading: false };

/** Whether an element's top lies within `ahead` pixels below the bottom of the window. */
function nearView(element: Element | null, ahead: number): boolean {
  if (!element || !element.isConnected) return false;
  const rect = element.getBoundingClientRect();
  return rect.top - window.innerHeight <= ahead;
}

export function useGallery(from: string, to: string) {
  const [state, setState] = useState<GalleryState>(START);
  const stateRef = useRef(state);
  stateRef.current = state;
  // Each range has its own generation; an answer of an older one is dropped.
  const generation = useRef(0);
  const busy = useRef(false);
  // A callback ref: the marker leaves with the screenshots sub-tab and comes back with it.
  const [markerEl, marker] = useState<HTMLElement | null>(null);

  useEffect(() => {
    generation.current += 1;
    busy.current = false;
    stateRef.current = START;
    setState(START);
  }, [from, to]);

  const loadNext = useCallback(() => {
    const s = stateRef.current;
    if (busy.current || s.done || s.error !== null) return;
    busy.current = true;
    const mine = generation.current;
    setState((prev) => ({ ...prev, loading: true }));
    screenshotPage(from, to, s.cursor).then(
      (page) => {
        if (mine !== generation.current) return;
        busy.current = false;
        const items = Array.isArray(page?.items) ? page.items : [];
        const next = typeof page?.nextCursor === 'string' ? page.nextCursor : null;
        setState((prev) => ({
          ...prev,
          items: prev.items.concat(items),
          cursor: next,
          done: next === null,
          loading: false,
        }));
      },
      (error: unknown) => {
        if (mine !== generation.current) return;
        busy.current = false;
        setState((prev) => ({ ...prev, loading: false, error: messageOr(error, "Couldn't load") }));
      },
    );
  }, [from, to]);

  const check = useCallback(() => {
    if (nearView(markerEl, PAGE_AHEAD_PX)) loadNext();
  }, [loadNext, markerEl]);

  // After every change (a page appended, a new range) the marker may still be near: a short page
  // does not fill the window, and no scrolling would ever ask for the next one.
  useEffect(() => {
    if (!state.loading && !state.done && state.error === null) check();
  }, [state, check]);

  useEffect(() => {
    const element = markerEl;
    if (!element || typeof IntersectionObserver !== 'function') return;
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting)) loadNext();
      },
      { rootMargin: `0px 0px ${PAGE_AHEAD_PX}px 0px` },
    );
    observer.observe(element);
    return () => observer.disconnect();
  }, [loadNext, markerEl, state.done, state.error]);

  return { state, marker };
}
