/**
 * Guarded access to the web view's local storage. Storage can be unavailable or full, and a stored
 * value can be anything an older build or a hand edit left behind: every read falls back to the
 * caller's default and every write failure is swallowed. (The token has its own module and is not
 * guarded in the same way.)
 */

export const KEYS = {
  token: 'kelv_desktop_token',
  consent: 'kelv_consent_v',
  orgSettings: 'kelv_org_settings',
  reminders: 'kelv_reminders',
  role: 'kelv_role',
  skippedUpdates: 'kelv_skipped_updates',
  localSessions: 'kelv_local_sessions',
  localSessionsOwner: 'kelv_local_sessions_owner',
  pendingStops: 'kelv_pending_stops',
  stoppedIds: 'kelv_stopped_ids',
  restRecord: 'kelv_rest_record',
  updateRest: 'kelv_update_rest',
  frameRest: 'kelv_frame_rest',
} as const;

export type StorageKey = (typeof KEYS)[keyof typeof KEYS];

export function readText(key: StorageKey): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeText(key: StorageKey, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // Storage full or disabled: the value is simply not remembered.
  }
}

export function removeKey(key: StorageKey): void {
  try {
    window.localStorage.removeItem(key);
  } catch {
    // Nothing to do; the next read falls back to its default anyway.
  }
}

/** The stored JSON value, or `undefined` when it is missing or does not parse. */
export function readJson(key: StorageKey): unknown {
  const text = readText(key);
  if (text === null) return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

export function writeJson(key: StorageKey, value: unknown): void {
  let text: string;
  try {
    text = JSON.stringify(value);
  } catch {
    return;
  }
  writeText(key, text);
}

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}
