/**
 * The session's elapsed clock. The core's figure (a reading of `get_elapsed`, or a "kelv:tick")
 * anchors it; between two figures it moves on with the monotonic clock once a second. It is the
 * only state that changes every second, so it has a store of its own: a second draws again only
 * the components that show time.
 *
 * Nothing of it runs when it is not needed: the second's step only while a figure anchors the
 * clock, and neither it nor the minute's redraw while the window is hidden or minimised; showing
 * the window again draws the current figures.
 */
import { invoke } from '../bridge/bridge';
import type { EventPayloads } from '../bridge/names';
import { parseTime } from '../lib/sessions';
import type { Session } from '../service/types';
import { isRecord } from '../state/storage';
import { ELAPSED_STEP_MS, isNumber, monotonic, pageVisible, RERENDER_MS } from './common';
import { Store } from './store';

export interface ClockState {
  /** Seconds shown for the active session. */
  elapsed: number;
  /** Moves on every minute so that figures depending on the current time are drawn again. */
  minute: number;
}

export class ElapsedClock {
  readonly store = new Store<ClockState>({ elapsed: 0, minute: 0 });
  private anchor: { secs: number; at: number } | null = null;
  private ticker: ReturnType<typeof setInterval> | undefined;
  private rerender: ReturnType<typeof setInterval> | undefined;
  private closed = false;

  constructor(private readonly session: () => Session | null) {}

  /** Starts the clock's timers when the page can be seen. */
  open(): void {
    this.followVisibility();
  }

  close(): void {
    this.closed = true;
    this.pause();
    this.store.clear();
  }

  /** The page was shown or hidden: run the timers only while it can be seen. */
  followVisibility(): void {
    if (this.closed) return;
    if (!pageVisible()) {
      this.pause();
      return;
    }
    if (this.rerender === undefined) {
      this.rerender = setInterval(() => this.nextMinute(), RERENDER_MS);
      // Shown again: the figures kept while hidden, and the time that passed, are drawn now.
      this.startTicking();
      this.advance();
      this.store.emit();
      this.nextMinute();
    }
  }

  /** The second's step runs only while a figure anchors the clock and the page can be seen. */
  private startTicking(): void {
    if (this.ticker !== undefined || !this.anchor || this.closed || !pageVisible()) return;
    this.ticker = setInterval(() => this.advance(), ELAPSED_STEP_MS);
  }

  private stopTicking(): void {
    clearInterval(this.ticker);
    this.ticker = undefined;
  }

  private pause(): void {
    this.stopTicking();
    clearInterval(this.rerender);
    this.rerender = undefined;
  }

  private nextMinute(): void {
    this.store.set({ minute: this.store.get().minute + 1 }, !pageVisible());
  }

  /** Whether a figure anchors the clock. */
  anchored(): boolean {
    return this.anchor !== null;
  }

  /** No figure yet: the display shows 0 until one comes. */
  reset(): void {
    this.anchor = null;
    this.stopTicking();
    this.store.set({ elapsed: 0 });
  }

  private setAnchor(secs: number): void {
    this.anchor = { secs, at: monotonic() };
    this.store.set({ elapsed: secs }, !pageVisible());
    this.startTicking();
  }

  /** Anchors the clock on the wall-clock seconds since `s` started (never below 0). */
  anchorFromStart(s: Session): void {
    const since = (Date.now() - parseTime(s.startedAt)) / 1000;
    this.setAnchor(Number.isFinite(since) ? Math.max(0, Math.floor(since)) : 0);
  }

  /** Asks the core for the elapsed seconds of the active session. */
  takeReading(): void {
    const s = this.session();
    if (!s || this.closed) return;
    invoke('get_elapsed').then(
      (secs) => {
        if (this.session()?.id === s.id && isNumber(secs) && secs > 0) this.setAnchor(secs);
      },
      () => {
        if (this.session()?.id === s.id) this.anchorFromStart(s);
      },
    );
  }

  /**
   * Moves the figure on to the whole seconds passed since the anchor. Only whole seconds are kept:
   * the step's timer does not run in phase with the core's reports, and a fraction that changed
   * while the shown digits did not would draw every piece that shows time again for nothing.
   */
  private advance(): void {
    if (!this.anchor || !this.session()) return;
    const secs = this.anchor.secs + Math.floor((monotonic() - this.anchor.at) / 1000);
    this.store.set({ elapsed: secs }, !pageVisible());
  }

  onTick(p: EventPayloads['kelv:tick']): void {
    if (!this.session() || !isRecord(p) || !isNumber(p.elapsedSecs)) return;
    if (p.elapsedSecs > 0) this.setAnchor(p.elapsedSecs);
  }
}
