/**
 * What the parts of the timer share: its constants and texts, the shapes of the events' payloads
 * it keeps, the reminder-aware notification, and small helpers.
 */
import { invokeShell } from '../bridge/bridge';
import { NOTIFICATION_TITLE } from '../config';
import { ApiError } from '../service/client';
import { notifyDesktop } from '../service/desktop';
import type { Session } from '../service/types';
import type { Reminders } from '../state/settings';

export const HEARTBEAT_MS = 60_000;
export const REGISTRATION_RETRY_MS = 20_000;
export const ELAPSED_STEP_MS = 1000;
export const RERENDER_MS = 60_000;
export const TOAST_MS = 2600;
export const FLUSH_WAIT_MS = 25_000;
export const DESTROY_WAIT_MS = 5000;
export const DEFAULT_DAY_TARGET = 28_800;
export const DEFAULT_WEEK_TARGET = 144_000;

export const TEXT = {
  monitoringFailed:
    "Monitoring didn't start — your time is counting, but no screenshots or activity are being recorded.",
  anotherDeviceError: 'A session is already running on another device. Stop it there first.',
  anotherDeviceNotice: 'A session is already running on another device — stop it there first.',
  hookFailed:
    'Activity tracking stopped responding — your time still counts, but activity will read 0%.',
  shotsFailed: "Screenshots couldn't be captured on this screen — time and activity still record.",
  notTracking: "You're not tracking time right now.",
  latest: "You're on the latest version.",
  checkFailed: "Couldn't check for updates. Check your connection.",
} as const;

/** What measures activity, as the core reports it. */
export type ActivitySource = 'hook' | 'mutter' | 'screensaver' | 'compositor';

const ACTIVITY_SOURCES: readonly string[] = ['hook', 'mutter', 'screensaver', 'compositor'];

export const isActivitySource = (v: unknown): v is ActivitySource =>
  typeof v === 'string' && ACTIVITY_SOURCES.includes(v);

export interface IdleEnded {
  minutes: number;
  fromISO: string;
  toISO: string;
  deductedSecs?: number;
}

export interface Closing {
  capturing: boolean;
  pending: number;
}

export interface Toast {
  text: string;
  /** Changes with every toast, so that a repeated text starts its animation again. */
  serial: number;
}

/** What the parts of the timer ask of the session they serve. */
export interface TimerHost {
  /** The frame has closed: nothing more may start or be drawn. */
  isClosed(): boolean;
  activeSession(): Session | null;
  notify(body: string, reminder?: keyof Reminders): void;
  refreshMain(): Promise<void>;
  stopSession(): Promise<void>;
  setErrorText(text: string | null): void;
  showToast(text: string): void;
}

/** Shows a desktop notification, unless it belongs to a reminder the member switched off. */
export function notifyWith(reminders: Reminders, body: string, reminder?: keyof Reminders): void {
  if (reminder && !reminders[reminder]) return;
  void notifyDesktop(NOTIFICATION_TITLE, body);
}

export const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** The monotonic clock in milliseconds; it does not jump when the wall clock is set. */
export const monotonic = () => performance.now();

/** Whether the page can be seen: not hidden, not in a minimised window. */
export const pageVisible = () => document.visibilityState !== 'hidden';

/** Resolves with `promise`, or rejects with `Error(reason)` after `ms`. */
export function withLimit<T>(promise: Promise<T>, ms: number, reason: string): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(reason)), ms);
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

export function projectName(session: Session | null | undefined): string {
  const name = session?.project?.name;
  return typeof name === 'string' && name !== '' ? name : 'project';
}

/** A stop that the service answers 404 or 409 has nothing left to do: it is gone or stopped. */
export function alreadyStopped(failure: unknown): boolean {
  return failure instanceof ApiError && (failure.status === 404 || failure.status === 409);
}

/** Shows, restores and focuses the window unless it has the focus already (or `always`). */
export async function bringWindowForward(always: boolean): Promise<void> {
  if (!always) {
    let focused: boolean;
    try {
      focused = (await invokeShell('window.is_focused')) === true;
    } catch {
      focused = document.hasFocus();
    }
    if (focused) return;
  }
  for (const step of ['window.show', 'window.unminimize', 'window.set_focus'] as const) {
    try {
      await invokeShell(step);
    } catch {
      // The member can still bring the window up from the tray.
    }
  }
}
