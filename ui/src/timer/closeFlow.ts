/**
 * The close flow: the question when the window is closed while a timer runs, "Stop & sync" with
 * its upload progress, "Quit anyway" and "Cancel", and the exit that follows.
 */
import { invoke, invokeShell } from '../bridge/bridge';
import type { EventPayloads } from '../bridge/names';
import { SERVICE_BASE_URL } from '../config';
import { messageOr } from '../lib/errors';
import * as api from '../service/api';
import type { Session } from '../service/types';
import { isRecord } from '../state/storage';
import { readToken } from '../state/token';
import { DESTROY_WAIT_MS, FLUSH_WAIT_MS, isNumber, withLimit, type Closing } from './common';
import { Store } from './store';

export interface CloseState {
  /** The last "app-closing" payload: the close dialog is open. */
  closing: Closing | null;
  /** Records still to upload while quitting: the progress view is shown. */
  flushRemaining: number | null;
}

export class CloseFlow {
  readonly store = new Store<CloseState>({ closing: null, flushRemaining: null });
  private quitting = false;

  constructor(
    private readonly activeSession: () => Session | null,
    private readonly markStoppedLocally: (s: Session | null) => void,
  ) {}

  /** Whether the close question is open, or the application is on its way out. */
  busy(): boolean {
    const { closing, flushRemaining } = this.store.get();
    return this.quitting || closing !== null || flushRemaining !== null;
  }

  onAppClosing(p: EventPayloads['app-closing']): void {
    if (!isRecord(p)) return;
    this.store.set({
      closing: { capturing: p.capturing === true, pending: isNumber(p.pending) ? p.pending : 0 },
    });
  }

  onFlushProgress(p: EventPayloads['kelv:flush-progress']): void {
    // Only the flush of "Stop & sync" drives the progress view; a flush started elsewhere must
    // not open it.
    if (this.store.get().flushRemaining === null || !isRecord(p) || !isNumber(p.remaining)) return;
    this.store.set({ flushRemaining: p.remaining });
  }

  /** "Stop & sync": stop, upload what is queued (25 s at most), then exit. */
  async stopAndSync(): Promise<void> {
    if (this.quitting) return;
    this.quitting = true;
    const s = this.activeSession();
    this.markStoppedLocally(s);
    let remaining = 0;
    try {
      const count = await invoke('queue_count');
      if (isNumber(count)) remaining = count;
    } catch {
      // Shown as 0; the flush reports the real figure.
    }
    this.store.set({ flushRemaining: remaining });
    if (s) void api.stopSession(s.id, { endReason: 'stopped' }).catch(() => {});
    const flush = invoke('flush_now_async', {
      token: readToken() ?? '',
      backend: SERVICE_BASE_URL,
    });
    try {
      await withLimit(flush, FLUSH_WAIT_MS, 'upload timed out');
    } catch (failure) {
      // What is left stays queued for the next start.
      console.warn('[close] flush ended:', messageOr(failure, 'failed'));
    }
    await exitApplication();
  }

  /** "Quit anyway": stop, end capture and exit; the queue uploads at the next start. */
  async quitAnyway(): Promise<void> {
    if (this.quitting) return;
    this.quitting = true;
    const s = this.activeSession();
    this.markStoppedLocally(s);
    if (s) void api.stopSession(s.id, { endReason: 'stopped' }).catch(() => {});
    try {
      await invoke('end_capture');
    } catch (failure) {
      // The shell ends a running capture on exit anyway.
      console.error('[capture] end_capture failed:', failure);
    }
    await exitApplication();
  }

  /** "Cancel": the window stays; the next close asks again. */
  cancelClose(): void {
    if (this.quitting) return;
    void invoke('cancel_close').catch(() => {});
    this.store.set({ closing: null, flushRemaining: null });
  }
}

/** Destroys the window (5 s at most), else ends the process directly. */
export async function exitApplication(): Promise<void> {
  try {
    await withLimit(invokeShell('window.destroy'), DESTROY_WAIT_MS, 'destroy timed out');
  } catch (failure) {
    console.warn('[close] window not destroyed:', messageOr(failure, 'failed'), '— exiting');
    try {
      await invokeShell('process.exit', { code: 0 });
    } catch {
      // Nothing more can be done from the page.
    }
  }
}
