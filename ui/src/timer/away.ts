/**
 * Away and sleep: the idle hint while the member is away, the away span that ends it (left out at
 * once, until the member keeps it or leaves it out), and the notice after the computer slept.
 */
import { invoke } from '../bridge/bridge';
import type { EventPayloads } from '../bridge/names';
import { parseTime } from '../lib/sessions';
import * as api from '../service/api';
import { isRecord } from '../state/storage';
import { bringWindowForward, isNumber, type IdleEnded, type TimerHost } from './common';
import { Store } from './store';
import type { AwaySpan } from './totals';

export interface AwayState {
  /** Away spans of the active session that are not counted. */
  awaySpans: AwaySpan[];
  /** The last away span of at least a minute, awaiting the member's decision. */
  pendingAway: IdleEnded | null;
  /** Minutes of the last sleep, awaiting acknowledgement. */
  sleepGapMinutes: number | null;
  /** Minutes idle while the member is away right now. */
  idleMinutes: number | null;
}

export class AwayFlow {
  readonly store = new Store<AwayState>({
    awaySpans: [],
    pendingAway: null,
    sleepGapMinutes: null,
    idleMinutes: null,
  });

  /** A decision on an away span is being sent to the core and the service. */
  private deciding = 0;

  constructor(private readonly host: TimerHost) {}

  /** Whether anything of away and sleep waits for the member or is on its way. */
  busy(): boolean {
    const { pendingAway, sleepGapMinutes, idleMinutes } = this.store.get();
    return (
      this.deciding > 0 || pendingAway !== null || sleepGapMinutes !== null || idleMinutes !== null
    );
  }

  /** A new session: nothing of the previous one's away time carries over. */
  reset(): void {
    this.store.set({ awaySpans: [], pendingAway: null, sleepGapMinutes: null, idleMinutes: null });
  }

  onResumed(p: EventPayloads['kelv:resumed']): void {
    if (!isRecord(p) || !isNumber(p.gapSecs)) return;
    const n = Math.round(p.gapSecs / 60);
    this.store.set({ sleepGapMinutes: n });
    this.host.notify(`Your computer was asleep for ~${n} min — still tracking.`, 'idle');
  }

  onIdle(p: EventPayloads['kelv:idle']): void {
    if (!isRecord(p) || !isNumber(p.minutes)) return;
    this.store.set({ idleMinutes: p.minutes });
    this.host.notify(`You've been idle for ~${p.minutes} min while tracking.`, 'idle');
  }

  onIdleEnded(p: EventPayloads['kelv:idle-ended']): void {
    this.store.set({ idleMinutes: null });
    if (!isRecord(p) || !isNumber(p.minutes) || p.minutes < 1) return;
    if (typeof p.fromISO !== 'string' || typeof p.toISO !== 'string') return;
    const payload: IdleEnded = { minutes: p.minutes, fromISO: p.fromISO, toISO: p.toISO };
    if (isNumber(p.deductedSecs)) payload.deductedSecs = p.deductedSecs;
    const from = parseTime(p.fromISO);
    const to = parseTime(p.toISO);
    const spans = this.store.get().awaySpans;
    const change: Partial<AwayState> = { pendingAway: payload };
    if (
      Number.isFinite(from) &&
      Number.isFinite(to) &&
      !spans.some((span) => span.from === from && span.to === to)
    ) {
      const secs = payload.deductedSecs ?? (to - from) / 1000;
      change.awaySpans = [...spans, { from, to, secs }];
    }
    this.store.set(change);
    const s = this.host.activeSession();
    if (s) {
      // The service leaves the span out until the member decides otherwise.
      void api.discardIdle({ sessionId: s.id, fromISO: p.fromISO, toISO: p.toISO }).catch(() => {});
    }
    this.host.notify(`You were away for ~${p.minutes} min — keep or discard that time?`, 'idle');
    void bringWindowForward(false);
  }

  /** "Add it back" (`discard` false) or "Leave it out" (`discard` true). */
  async decideAway(discard: boolean): Promise<void> {
    const pending = this.store.get().pendingAway;
    if (!pending) return;
    this.store.set({ pendingAway: null, sleepGapMinutes: null });
    const s = this.host.activeSession();
    if (!s) return;
    const span = { sessionId: s.id, fromISO: pending.fromISO, toISO: pending.toISO };
    this.deciding++;
    try {
      if (discard) {
        await api.discardIdle(span);
        this.host.notify(`Discarded ~${pending.minutes} min of idle time`, 'idle');
      } else {
        try {
          await invoke('keep_away_time', { secs: Math.floor(pending.deductedSecs ?? 0) });
        } catch {
          // The core's elapsed value stays lower; the service still counts the span.
        }
        const from = parseTime(pending.fromISO);
        const to = parseTime(pending.toISO);
        this.store.set({
          awaySpans: this.store.get().awaySpans.filter((a) => !(a.from === from && a.to === to)),
        });
        await api.keepIdle(span);
        this.host.notify(`Kept ~${pending.minutes} min of away time`, 'idle');
      }
      void this.host.refreshMain();
    } catch {
      // The decision ends here; the service keeps what it had.
    } finally {
      this.deciding--;
    }
  }

  /** "Keep tracking" on the sleep notice. */
  dismissSleep(): void {
    this.store.set({ sleepGapMinutes: null });
  }

  /** "Stop" on the sleep notice. */
  stopAfterSleep(): Promise<void> {
    this.store.set({ sleepGapMinutes: null });
    return this.host.stopSession();
  }
}
