import { act, render } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Thumb } from '../src/views/dashboard/Thumb';

/** An observer the test steers: `show(element, near)` reports an element near the view or not. */
let report: ((entries: { target: Element; isIntersecting: boolean }[]) => void) | null = null;
function show(target: Element, near: boolean) {
  // The observer's callback renders synchronously inside act.
  void act(() => {
    report?.([{ target, isIntersecting: near }]);
  });
}

beforeEach(() => {
  vi.stubGlobal(
    'IntersectionObserver',
    class {
      constructor(callback: typeof report) {
        report = callback;
      }
      observe() {}
      unobserve() {}
      disconnect() {}
    },
  );
});
afterEach(() => vi.unstubAllGlobals());

describe('a card picture', () => {
  it('holds an image only while near the view, and lets go of the picture when it leaves', () => {
    const { container, unmount } = render(<Thumb src="http://127.0.0.1:3099/s/1/thumb" />);
    const frame = container.querySelector('.thumb')!;
    expect(frame.querySelector('img')).toBeNull();

    show(frame, true);
    const first = frame.querySelector('img')!;
    expect(first).toHaveAttribute('src', 'http://127.0.0.1:3099/s/1/thumb');
    expect(first).toHaveAttribute('loading', 'lazy');
    expect(first).toHaveAttribute('decoding', 'async');

    show(frame, false);
    expect(frame.querySelector('img')).toBeNull();
    // The removed element may live on until it is collected; it must not keep the picture.
    expect(first.hasAttribute('src')).toBe(false);

    show(frame, true);
    const second = frame.querySelector('img')!;
    expect(second).toHaveAttribute('src', 'http://127.0.0.1:3099/s/1/thumb');
    unmount();
    expect(second.hasAttribute('src')).toBe(false);
  });
});
