/** The sync badge and the connection-problem rule, from the core's "kelv:sync-state". */
import { formatTime } from '../lib/format';

export interface SyncState {
  pending: number;
  lastSyncedAt: string | null;
  online: boolean;
  lastError: string | null;
  /** Tracked seconds that no disk took yet: they wait in the core's memory only. */
  unsavedSeconds?: number;
  /** Screenshots of such blocks let go so they do not fill the memory, in this run. */
  screenshotsDropped?: number;
  /** Blocks the service refused for good in this run, and the tracked time they hold. */
  refusedBlocks?: number;
  refusedSeconds?: number;
  /** What kind of fault `lastError` tells ("disk", "network", "server", …), and its cause in words. */
  lastErrorKind?: string | null;
  lastErrorCause?: string | null;
}

export interface SyncBadge {
  cls: 'ok' | 'offline' | 'err';
  label: string;
  tooltip: string;
}

/** A span of tracked time in the member's words, as the core says it: "1 h 20 min". */
export function durationWords(seconds: number): string {
  const total = Math.max(0, Math.floor(seconds));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  if (h === 0 && m === 0) return 'less than a minute';
  if (h === 0) return `${m} min`;
  return m === 0 ? `${h} h` : `${h} h ${m} min`;
}

/** What the member must know about time the disk did not take, in plain words; none when all is saved. */
export function unsavedText(sync: SyncState): string | null {
  const unsaved = sync.unsavedSeconds ?? 0;
  const dropped = sync.screenshotsDropped ?? 0;
  const parts: string[] = [];
  if (unsaved > 0) {
    const cause = diskFault(sync) && sync.lastErrorCause ? ` (${sync.lastErrorCause})` : '';
    parts.push(
      `${durationWords(unsaved)} of tracked time could not be written to the disk${cause} and is kept in memory — keep Kelvory open until there is room again.`,
    );
  }
  if (dropped > 0)
    parts.push(
      `${dropped === 1 ? '1 screenshot' : `${dropped} screenshots`} could not be kept meanwhile.`,
    );
  return parts.length > 0 ? parts.join(' ') : null;
}

export function syncBadge(sync: SyncState): SyncBadge {
  const unsaved = unsavedText(sync);
  if (unsaved && (sync.unsavedSeconds ?? 0) > 0)
    return {
      cls: 'err',
      label: `Not saved · ${durationWords(sync.unsavedSeconds ?? 0)}`,
      tooltip: unsaved,
    };
  let badge: Omit<SyncBadge, 'tooltip'>;
  if (sync.lastError) badge = { cls: 'err', label: 'Sync error' };
  else if (sync.refusedBlocks) {
    return { cls: 'err', label: 'Time refused', tooltip: refusedText(sync) };
  } else if (sync.pending > 0)
    badge = { cls: 'offline', label: `Offline · ${sync.pending} pending` };
  else if (sync.lastSyncedAt)
    badge = { cls: 'ok', label: `Synced ${formatTime(sync.lastSyncedAt)}` };
  else badge = { cls: 'ok', label: 'Synced' };
  const tooltip = sync.lastError || badge.label;
  return { ...badge, tooltip: unsaved ? `${tooltip} · ${unsaved}` : tooltip };
}

/** What the member reads of blocks the service refused for good, with what to do. */
export function refusedText(sync: SyncState): string {
  const blocks = sync.refusedBlocks ?? 0;
  const what = blocks === 1 ? '1 block' : `${blocks} blocks`;
  return `The Kelvory server refused ${what} of tracked time (${durationWords(sync.refusedSeconds ?? 0)}). It is kept on this computer for 7 days: ask your administrator to look into it.`;
}

/** The service cannot be reached: the last attempt failed and left an error. */
export function syncProblem(sync: SyncState): boolean {
  return !sync.online && Boolean(sync.lastError);
}

/**
 * The disk did not take a write: the core tells the member itself. While this lasts, neither
 * "saved on this device" nor "uploaded" is sure to be true.
 */
export function diskFault(sync: SyncState | null): boolean {
  return sync?.lastErrorKind === 'disk';
}

/**
 * Tracked time waits in the core's memory only, because no disk took it: quitting now loses it.
 * A disk fault alone does not say so, as another place on disk may have taken the blocks.
 */
export function timeAtRisk(sync: SyncState | null): boolean {
  return (sync?.unsavedSeconds ?? 0) > 0;
}

export const SYNC_PROBLEM_TEXT =
  "Can't reach the Kelvory server — your tracked time is saved on this device and will upload automatically.";
export const SYNC_BACK_TEXT = 'Back online — your tracked time has been uploaded.';
