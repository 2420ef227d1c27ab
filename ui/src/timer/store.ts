/**
 * A small observable store and the hook that reads a slice of it. The timer keeps its state in a
 * few such stores, one per concern, so that a change (the clock's second, above all) draws again
 * only the components that read what changed, not the whole frame.
 */
import { useEffect, useReducer, useRef } from 'preact/hooks';

export class Store<T extends object> {
  private value: T;
  private readonly listeners = new Set<() => void>();

  constructor(initial: T) {
    this.value = initial;
  }

  get(): T {
    return this.value;
  }

  /**
   * Replaces part of the state and tells the listeners, unless nothing changed. A `quiet` change
   * is kept without telling anyone (nothing is drawn for it); `emit` tells them later.
   */
  set(change: Partial<T>, quiet = false): void {
    let changed = false;
    for (const key of Object.keys(change) as (keyof T)[]) {
      if (!Object.is(this.value[key], change[key])) {
        changed = true;
        break;
      }
    }
    if (!changed) return;
    this.value = { ...this.value, ...change };
    if (!quiet) this.emit();
  }

  emit(): void {
    for (const listener of [...this.listeners]) listener();
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** Drops every listener; the store's owner is gone. */
  clear(): void {
    this.listeners.clear();
  }
}

/** Equal when both are the same value, or objects with the same members holding the same values. */
export function shallowEqual(a: unknown, b: unknown): boolean {
  if (Object.is(a, b)) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  const keysA = Object.keys(a);
  if (keysA.length !== Object.keys(b).length) return false;
  return keysA.every(
    (key) =>
      Object.prototype.hasOwnProperty.call(b, key) &&
      Object.is((a as Record<string, unknown>)[key], (b as Record<string, unknown>)[key]),
  );
}

/**
 * The slice `select` picks from the store; the component draws again only when that slice
 * changes (by `equal`, same value by default; pass `shallowEqual` for a selected object).
 */
export function useStore<T extends object, S>(
  store: Store<T>,
  select: (state: T) => S,
  equal: (a: S, b: S) => boolean = Object.is,
): S {
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const selected = select(store.get());
  const latest = useRef({ select, selected, equal });
  latest.current = { select, selected, equal };
  useEffect(() => {
    const check = () => {
      const { select: pick, selected: shown, equal: same } = latest.current;
      if (!same(pick(store.get()), shown)) redraw(0);
    };
    const unsubscribe = store.subscribe(check);
    // A change between the drawing and this subscription would otherwise go unseen.
    check();
    return unsubscribe;
  }, [store]);
  return selected;
}
