/**
 * Capture health and the notices around it: whether the input hook and screenshots work, whether
 * monitoring began, the session's screenshot count, the toast, the sync badge's state with its
 * connection notices, and the update checks of the footer and the tray.
 */
import type { EventPayloads } from '../bridge/names';
import { isRecord } from '../state/storage';
import { checkForUpdate, installUpdateNow, offerUpdate } from '../updates/updates';
import {
  isActivitySource,
  isNumber,
  TEXT,
  TOAST_MS,
  type ActivitySource,
  type TimerHost,
  type Toast,
} from './common';
import type { RestHealth, RestNotified } from './rest';
import { Store } from './store';
import {
  diskFault,
  SYNC_BACK_TEXT,
  SYNC_PROBLEM_TEXT,
  syncProblem,
  type SyncState,
} from './syncStatus';

/**
 * The notice that says, in plain words, where activity comes from when it is not the keyboard and
 * mouse events themselves (a Wayland desktop); none for the input hook, the usual case.
 */
export function activitySourceText(source: ActivitySource): string | null {
  if (source === 'hook') return null;
  const from = source === 'mutter' ? 'GNOME' : 'your desktop';
  return (
    `Activity is measured from how long ${from} has seen no keyboard or mouse use. ` +
    'The keyboard and mouse split covers only apps that run through X11.'
  );
}

export interface HealthState {
  inputHookOk: boolean;
  activitySource: ActivitySource;
  shotsOk: boolean;
  shotsReason: string | null;
  /** Capture could not be begun for the active session. */
  monitoringFailed: boolean;
  /** Screenshots captured in the active session. */
  shotCount: number;
  toast: Toast | null;
  checkingUpdates: boolean;
  sync: SyncState | null;
}

export class CaptureHealth {
  readonly store = new Store<HealthState>({
    inputHookOk: true,
    activitySource: 'hook',
    shotsOk: true,
    shotsReason: null,
    monitoringFailed: false,
    shotCount: 0,
    toast: null,
    checkingUpdates: false,
    sync: null,
  });
  /** The last problem reported per kind, so that each is notified once while it lasts. */
  private notified = { hook: false, shots: false, sync: false };
  private toastTimer: ReturnType<typeof setTimeout> | undefined;

  constructor(private readonly host: TimerHost) {}

  close(): void {
    clearTimeout(this.toastTimer);
    this.store.clear();
  }

  /** The notified flags, kept across a rest of the page so that no problem is notified twice. */
  notifiedFlags(): RestNotified {
    return { ...this.notified };
  }

  /**
   * Takes back what the page held before it rested; the screenshots the core took meanwhile are
   * in `shotCount` and are neither toasted nor notified.
   */
  restore(health: RestHealth, shotCount: number, sync: SyncState | null, notified: RestNotified) {
    this.store.set({ ...health, shotCount, sync });
    this.notified = { ...notified };
  }

  onCaptureHealth(p: EventPayloads['kelv:capture-health']): void {
    if (!isRecord(p)) return;
    if (typeof p.inputHook === 'boolean') {
      this.store.set({ inputHookOk: p.inputHook });
      if (!p.inputHook && !this.notified.hook) this.host.notify(TEXT.hookFailed);
      this.notified.hook = !p.inputHook;
    }
    if (isActivitySource(p.activitySource)) this.store.set({ activitySource: p.activitySource });
    if (typeof p.screenshots === 'boolean') {
      if (p.screenshots) {
        this.store.set({ shotsOk: true, shotsReason: null });
      } else if (!this.notified.shots) {
        const reason =
          typeof p.screenshotsReason === 'string' && p.screenshotsReason !== ''
            ? p.screenshotsReason
            : null;
        this.store.set({ shotsOk: false, shotsReason: reason });
        this.host.notify(reason ?? TEXT.shotsFailed);
      } else {
        this.store.set({ shotsOk: false });
      }
      this.notified.shots = !p.screenshots;
    }
  }

  onShotCaptured(): void {
    this.store.set({ shotCount: this.store.get().shotCount + 1 });
    this.showToast('Screenshot captured');
    this.host.notify('Screenshot taken', 'screenshots');
  }

  showToast(text: string): void {
    if (this.host.isClosed()) return;
    clearTimeout(this.toastTimer);
    this.store.set({ toast: { text, serial: (this.store.get().toast?.serial ?? 0) + 1 } });
    this.toastTimer = setTimeout(() => this.store.set({ toast: null }), TOAST_MS);
  }

  onSyncState(p: EventPayloads['kelv:sync-state']): void {
    if (!isRecord(p)) return;
    const sync: SyncState = {
      pending: isNumber(p.pending) ? p.pending : 0,
      lastSyncedAt: typeof p.lastSyncedAt === 'string' && p.lastSyncedAt ? p.lastSyncedAt : null,
      online: p.online !== false,
      lastError: typeof p.lastError === 'string' && p.lastError ? p.lastError : null,
      unsavedSeconds: isNumber(p.unsavedSeconds) ? Math.max(0, p.unsavedSeconds) : 0,
      screenshotsDropped: isNumber(p.screenshotsDropped) ? Math.max(0, p.screenshotsDropped) : 0,
      refusedBlocks: isNumber(p.refusedBlocks) ? Math.max(0, p.refusedBlocks) : 0,
      refusedSeconds: isNumber(p.refusedSeconds) ? Math.max(0, p.refusedSeconds) : 0,
      lastErrorKind: typeof p.lastErrorKind === 'string' ? p.lastErrorKind : null,
      lastErrorCause:
        typeof p.lastErrorCause === 'string' && p.lastErrorCause ? p.lastErrorCause : null,
    };
    this.store.set({ sync });
    // A disk fault hides the connection's state behind it; the core has its own notice for it,
    // and the connection's story goes on once the disk takes writes again.
    if (diskFault(sync)) return;
    const problem = syncProblem(sync);
    if (problem === this.notified.sync) return;
    this.notified.sync = problem;
    this.host.notify(problem ? SYNC_PROBLEM_TEXT : SYNC_BACK_TEXT, 'sync');
  }

  /** The footer's update button. */
  async checkUpdatesManually(): Promise<void> {
    if (this.store.get().checkingUpdates) return;
    this.store.set({ checkingUpdates: true });
    this.host.setErrorText(null);
    const result = await checkForUpdate(false);
    this.store.set({ checkingUpdates: false });
    if (this.host.isClosed()) return;
    if (result.kind === 'available') offerUpdate(result.offer);
    else if (result.kind === 'current')
      this.showToast(`You're on the latest version (${result.version})`);
    else if (result.kind === 'managed') this.showToast(result.message);
    else this.host.setErrorText(TEXT.checkFailed);
  }

  /** The tray's "updates" item: installs at once when there is one. */
  async trayUpdates(): Promise<void> {
    const result = await checkForUpdate(false);
    if (this.host.isClosed()) return;
    if (result.kind === 'available') await installUpdateNow();
    else if (result.kind === 'current') this.host.setErrorText(TEXT.latest);
    else if (result.kind === 'managed') this.showToast(result.message);
    else this.host.setErrorText(TEXT.checkFailed);
  }
}
