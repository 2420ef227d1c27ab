/** Loading of the service's figures for the views. */
import { useEffect, useState } from 'preact/hooks';

/**
 * The answer of `load`, run again whenever `deps` change; null while it runs and after a failure,
 * so a figure the service did not give stays empty instead of breaking its view. An answer that
 * arrives after the deps changed is dropped.
 */
export function useLoad<T>(load: () => Promise<T>, deps: readonly unknown[]): T | null {
  const [value, setValue] = useState<T | null>(null);
  useEffect(() => {
    let current = true;
    load().then(
      (answer) => {
        if (current) setValue(answer ?? null);
      },
      () => {
        if (current) setValue(null);
      },
    );
    return () => {
      current = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the caller names what its load depends on
  }, deps);
  return value;
}

/** A finite number, or null. */
export const num = (value: unknown): number | null =>
  typeof value === 'number' && Number.isFinite(value) ? value : null;

/** An answer's array, or an empty one when the service sent anything else. */
export const list = <T>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : []);
