/** The sync badge and the connection-problem rule, from the core's "kelv:sync-state". */
import { formatTime } from '../lib/format';

export interface SyncState {
  pending: number;
  lastSyncedAt: string | null;
  online: boolean;
  lastError: string | null;
}

export interface SyncBadge {
  cls: 'ok' | 'offline' | 'err';
  label: string;
  tooltip: string;
}

export function syncBadge(sync: SyncState): SyncBadge {
  let badge: Omit<SyncBadge, 'tooltip'>;
  if (sync.lastError) badge = { cls: 'err', label: 'Sync error' };
  else if (sync.pending > 0) badge = { cls: 'offline', label: `Offline · ${sync.pending} pending` };
  else if (sync.lastSyncedAt)
    badge = { cls: 'ok', label: `Synced ${formatTime(sync.lastSyncedAt)}` };
  else badge = { cls: 'ok', label: 'Synced' };
  return { ...badge, tooltip: sync.lastError || badge.label };
}

/** The service cannot be reached: the last attempt failed and left an error. */
export function syncProblem(sync: SyncState): boolean {
  return !sync.online && Boolean(sync.lastError);
}

/**
 * The disk did not take tracked time: the core keeps it in memory and tells the member itself.
 * While this lasts, neither "saved on this device" nor "uploaded" would be true.
 */
export function diskFault(sync: SyncState | null): boolean {
  return Boolean(sync?.lastError?.startsWith('disk: '));
}

export const SYNC_PROBLEM_TEXT =
  "Can't reach the Kelvory server — your tracked time is saved on this device and will upload automatically.";
export const SYNC_BACK_TEXT = 'Back online — your tracked time has been uploaded.';
