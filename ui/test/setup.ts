import '@testing-library/jest-dom/vitest';
import { cleanup } from '@testing-library/preact';
import { afterEach, beforeEach, vi } from 'vitest';

// A window of the collapsed size unless a test says otherwise; `matchMedia` answers the width
// queries from it and never asks for reduced motion.
export function setWindowWidth(width: number): void {
  Object.defineProperty(window, 'innerWidth', { configurable: true, value: width });
}

function matchMedia(query: string): MediaQueryList {
  const min = /\(min-width:\s*(\d+)px\)/.exec(query);
  const matches = min ? window.innerWidth >= Number(min[1]) : false;
  return {
    matches,
    media: query,
    onchange: null,
    addEventListener: () => {},
    removeEventListener: () => {},
    addListener: () => {},
    removeListener: () => {},
    dispatchEvent: () => false,
  } as MediaQueryList;
}

const browserLike = typeof window !== 'undefined';

beforeEach(() => {
  if (!browserLike) return;
  window.localStorage.clear();
  setWindowWidth(1120);
  window.matchMedia = matchMedia;
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  if (!browserLike) return;
  cleanup();
  delete window.kelvBridge;
});
