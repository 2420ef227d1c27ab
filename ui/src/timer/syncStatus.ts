/** The sync badge and the connection-problem rule, from the core's "kelv:sync-state". */
import { formatTime } from '../lib/format';

export interface SyncState {
  pending: number;
  lastSyncedAt: string | null;
  online: boolean;
  lastError: string | null;
  /** Blocks the service refused for good in this run, and the tracked time they hold. */
  refusedBlocks?: number;
  refusedSeconds?: number;
}

export interface SyncBadge {
  cls: 'ok' | 'offline' | 'err';
  label: string;
  tooltip: string;
}

export function syncBadge(sync: SyncState): SyncBadge {
  let badge: Omit<SyncBadge, 'tooltip'>;
  if (sync.lastError) badge = { cls: 'err', label: 'Sync error' };
  else if (sync.refusedBlocks) {
    return { cls: 'err', label: 'Time refused', tooltip: refusedText(sync) };
  } else if (sync.pending > 0)
    badge = { cls: 'offline', label: `Offline · ${sync.pending} pending` };
  else if (sync.lastSyncedAt)
    badge = { cls: 'ok', label: `Synced ${formatTime(sync.lastSyncedAt)}` };
  else badge = { cls: 'ok', label: 'Synced' };
  return { ...badge, tooltip: sync.lastError || badge.label };
}

/** What the member reads of blocks the service refused for good, with what to do. */
export function refusedText(sync: SyncState): string {
  const blocks = sync.refusedBlocks ?? 0;
  const what = blocks === 1 ? '1 block' : `${blocks} blocks`;
  return `The Kelvory server refused ${what} of tracked time (${amountOfTime(sync.refusedSeconds ?? 0)}). It is kept on this computer for 7 days: ask your administrator to look into it.`;
}

/** An amount of tracked time as a member reads it: "45 min", "1 h 20 min". */
export function amountOfTime(secs: number): string {
  const minutes = Math.floor(secs / 60);
  if (minutes === 0) return 'less than a minute';
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  if (h === 0) return `${m} min`;
  return m === 0 ? `${h} h` : `${h} h ${m} min`;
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
