/**
 * Checking for new versions and installing them through the shell's updater. The updater
 * verifies what it downloads; this module only decides whether an update is worth offering
 * (newer than what runs, not skipped) and hands the offer to the dialog.
 */
import { invokeShell } from '../bridge/bridge';
import { WINDOW_EVENTS } from '../bridge/names';
import { NOTIFICATION_TITLE } from '../config';
import { compareVersions } from '../lib/versions';
import { currentAppVersion, notifyDesktop } from '../service/desktop';
import { readReminders, readSkippedUpdates } from '../state/settings';
import { isRecord, KEYS, readJson, removeKey, writeJson } from '../state/storage';

export const UPDATE_CHECK_INTERVAL_MS = 21_600_000;

export interface UpdateOffer {
  version: string;
  current: string;
  /** Release notes, trimmed; may be empty. */
  notes: string;
  /** Downloads and installs the update, then restarts the application. */
  install: () => Promise<void>;
}

export type UpdateCheck =
  | { kind: 'current'; version: string }
  | { kind: 'available'; offer: UpdateOffer }
  | { kind: 'unknown' }
  /** The program belongs to the system: its package manager updates it, not this page. */
  | { kind: 'managed'; message: string };

// What the updater's side of the page is doing right now. The page may be unloaded while its
// window is out of sight; a check, an install or an offer the member has not answered yet would
// be cut off by that, so each keeps the page loaded while it lasts.
let checksUnderWay = 0;
let installsUnderWay = 0;
let offersShown = 0;

/** Whether a check or an install runs, or an update dialog waits for the member's answer. */
export function updateWorkUnderWay(): boolean {
  return checksUnderWay > 0 || installsUnderWay > 0 || offersShown > 0;
}

/** The update dialog tells when it opens and when it closes; returns the closing call. */
export function offerShown(): () => void {
  offersShown++;
  let closed = false;
  return () => {
    if (closed) return;
    closed = true;
    offersShown--;
  };
}

async function counted<T>(kind: 'check' | 'install', work: () => Promise<T>): Promise<T> {
  if (kind === 'check') checksUnderWay++;
  else installsUnderWay++;
  try {
    return await work();
  } finally {
    if (kind === 'check') checksUnderWay--;
    else installsUnderWay--;
  }
}

function installAndRestart(): Promise<void> {
  return counted('install', async () => {
    await invokeShell('updater.download_and_install');
    await invokeShell('process.restart');
  });
}

/** The updater's answer when this user cannot replace the program (a system package). */
function managedMessage(answer: unknown): string | null {
  if (typeof answer !== 'object' || answer === null) return null;
  const { managed, message } = answer as { managed?: unknown; message?: unknown };
  if (managed !== true) return null;
  return typeof message === 'string' && message.trim() !== ''
    ? message.trim()
    : "Updates for Kelvory come through your system's package manager.";
}

function manifestVersion(manifest: unknown): string | null {
  if (manifest === null || manifest === undefined) return null;
  const version = (manifest as { version?: unknown }).version;
  if (typeof version !== 'string' || version.trim() === '') {
    throw new Error('the updater answered without a version');
  }
  return version.trim();
}

/** Asks the updater; skipped versions count as current when `respectSkipped`. */
export function checkForUpdate(respectSkipped: boolean): Promise<UpdateCheck> {
  return counted('check', () => askUpdater(respectSkipped));
}

async function askUpdater(respectSkipped: boolean): Promise<UpdateCheck> {
  try {
    const current = await currentAppVersion();
    const manifest = await invokeShell('updater.check');
    const managed = managedMessage(manifest);
    if (managed !== null) return { kind: 'managed', message: managed };
    const version = manifestVersion(manifest);
    if (version === null) return { kind: 'current', version: current };
    if (compareVersions(version, current) <= 0) {
      console.warn(`[updater] refusing ${current} → ${version} (not newer)`);
      return { kind: 'current', version: current };
    }
    if (respectSkipped && readSkippedUpdates().includes(version)) {
      console.info(`[updater] ${version} was skipped by the user`);
      return { kind: 'current', version: current };
    }
    const body = (manifest as { body?: unknown }).body;
    return {
      kind: 'available',
      offer: {
        version,
        current,
        notes: typeof body === 'string' ? body.trim() : '',
        install: installAndRestart,
      },
    };
  } catch (failure) {
    console.error('[updater] check failed:', failure);
    return { kind: 'unknown' };
  }
}

/** Installs whatever the updater offers now, without asking (the tray's item). */
export function installUpdateNow(): Promise<void> {
  return counted('check', installOffered);
}

async function installOffered(): Promise<void> {
  try {
    const current = await currentAppVersion();
    const answer = await invokeShell('updater.check');
    if (managedMessage(answer) !== null) return;
    const version = manifestVersion(answer);
    if (version === null) return;
    if (compareVersions(version, current) <= 0) {
      console.warn(`[updater] refusing ${current} → ${version} (not newer)`);
      return;
    }
    console.info(`[updater] updating ${current} → ${version}`);
    await installAndRestart();
  } catch (failure) {
    console.error('[updater] check failed:', failure);
  }
}

/** Opens the update dialog (the application root listens). */
export function offerUpdate(offer: UpdateOffer): void {
  window.dispatchEvent(new CustomEvent<UpdateOffer>(WINDOW_EVENTS.updateFound, { detail: offer }));
}

// Page-wide: one periodic check however often the root is set up, and each version announced by
// notification once in the page's life. A page that rests and is loaded again carries both on (see
// `keepUpdateScheduleForRest`), so that a rest neither repeats an announcement nor brings the next
// check, and with it the offer "Remind me later" put off, forward to the load.
let periodicStarted = false;
const announced = new Set<string>();
/** Wall-clock time of the last periodic check. */
let lastCheckAt: number | null = null;

async function periodicCheck(): Promise<void> {
  lastCheckAt = Date.now();
  const result = await checkForUpdate(true);
  if (result.kind !== 'available') return;
  const { offer } = result;
  console.info(`[updater] ${offer.version} available (running ${offer.current})`);
  if (!announced.has(offer.version)) {
    announced.add(offer.version);
    if (readReminders().updates) {
      void notifyDesktop(
        NOTIFICATION_TITLE,
        `Version ${offer.version} is available — you're on ${offer.current}. Open Kelvory to install it.`,
      );
    }
  }
  // Offered at every check: "Remind me later" only postpones to the next one.
  offerUpdate(offer);
}

/** Before the page rests: when the last periodic check ran and which versions were announced. */
export function keepUpdateScheduleForRest(): void {
  if (lastCheckAt === null) return;
  writeJson(KEYS.updateRest, { lastCheckAt, announced: [...announced] });
}

/** The page was seen again without having rested: its own schedule goes on. */
export function forgetUpdateScheduleForRest(): void {
  removeKey(KEYS.updateRest);
}

/** What the page before a rest left, read once; null when missing, malformed or out of date. */
function takeUpdateSchedule(now: number): { since: number; announced: string[] } | null {
  const value = readJson(KEYS.updateRest);
  removeKey(KEYS.updateRest);
  if (!isRecord(value) || typeof value.lastCheckAt !== 'number') return null;
  const since = now - value.lastCheckAt;
  // A wall clock set back, or a check longer ago than the interval: check at once as usual.
  if (!(since >= 0 && since < UPDATE_CHECK_INTERVAL_MS)) return null;
  const versions = Array.isArray(value.announced) ? value.announced : [];
  return { since, announced: versions.filter((v): v is string => typeof v === 'string') };
}

/**
 * Checks now and then every 360 minutes, once per page life; after a rest of the page, at the
 * time the page before it would have checked next.
 */
export function startPeriodicUpdateCheck(): void {
  if (periodicStarted) return;
  periodicStarted = true;
  const schedule = () => {
    void periodicCheck();
    setInterval(() => void periodicCheck(), UPDATE_CHECK_INTERVAL_MS);
  };
  const carried = takeUpdateSchedule(Date.now());
  if (!carried) {
    schedule();
    return;
  }
  lastCheckAt = Date.now() - carried.since;
  for (const version of carried.announced) announced.add(version);
  setTimeout(schedule, UPDATE_CHECK_INTERVAL_MS - carried.since);
}
