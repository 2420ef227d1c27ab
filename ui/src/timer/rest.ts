/**
 * The page's rest. While the window is out of sight the core may unload the page to save the web
 * process's memory, and load it again when it is needed. Before that it asks the page, through
 * `window.__kelvRest`, whether it can rest: the page answers only when nothing it holds in memory
 * would be lost, and then hands the core a restore record of what the timer shows. The core gives
 * it back to the next page with `page_restored`, which takes the session back only when the core
 * still captures that very session.
 */
import type { Project, Session } from '../service/types';
import { isRecord, KEYS, readText, removeKey, writeText } from '../state/storage';
import { isActivitySource, isNumber, type ActivitySource } from './common';
import type { SyncState } from './syncStatus';
import type { AwaySpan } from './totals';

declare global {
  interface Window {
    /**
     * Asked by the core while the window is out of sight: `null` when the page cannot be unloaded
     * now, else the JSON text of a `RestAnswer` (the restore record is written by then).
     */
    __kelvRest?: () => string | null;
  }
}

/** What the core needs to carry on alone while the page rests. */
export interface RestAnswer {
  sessionId: string;
  /** Whether the member wants the "Screenshot taken" notification. */
  shotNotice: boolean;
  /** What the page loaded after the rest takes back; the core hands it over with `page_restored`. */
  record: RestRecord;
}

export interface RestHealth {
  inputHookOk: boolean;
  activitySource: ActivitySource;
  shotsOk: boolean;
  shotsReason: string | null;
  monitoringFailed: boolean;
}

/** The capture-health problems already notified, so that a reload does not notify them again. */
export interface RestNotified {
  hook: boolean;
  shots: boolean;
  sync: boolean;
}

/** What the service last told, so that the screen keeps its lists while the service is away. */
export interface RestView {
  projects: Project[];
  serviceWeek: Session[];
  dayTarget: number;
  weekTarget: number;
  lastUpdated: string | null;
}

export interface RestRecord {
  session: Session;
  selectedTaskId: string | null;
  awaySpans: AwaySpan[];
  shotCount: number;
  health: RestHealth;
  sync: SyncState | null;
  notified: RestNotified;
  /** A notice the member has not dismissed (not a failed refresh: the next refresh tells again). */
  errorText: string | null;
  view: RestView;
}

export function isSession(value: unknown): value is Session {
  return isRecord(value) && typeof value.id === 'string' && value.id !== '';
}

export function isProject(value: unknown): value is Project {
  return isRecord(value) && typeof value.id === 'string' && typeof value.name === 'string';
}

const isText = (v: unknown): v is string => typeof v === 'string';
const isTextOrNull = (v: unknown): v is string | null => v === null || isText(v);
const isBool = (v: unknown): v is boolean => typeof v === 'boolean';

function isAwaySpan(value: unknown): value is AwaySpan {
  return isRecord(value) && isNumber(value.from) && isNumber(value.to) && isNumber(value.secs);
}

function isHealth(value: unknown): value is RestHealth {
  return (
    isRecord(value) &&
    isBool(value.inputHookOk) &&
    isActivitySource(value.activitySource) &&
    isBool(value.shotsOk) &&
    isTextOrNull(value.shotsReason) &&
    isBool(value.monitoringFailed)
  );
}

function isSync(value: unknown): value is SyncState {
  return (
    isRecord(value) &&
    isNumber(value.pending) &&
    isTextOrNull(value.lastSyncedAt) &&
    isBool(value.online) &&
    isTextOrNull(value.lastError) &&
    (value.unsavedSeconds === undefined || isNumber(value.unsavedSeconds)) &&
    (value.screenshotsDropped === undefined || isNumber(value.screenshotsDropped)) &&
    (value.refusedBlocks === undefined || isNumber(value.refusedBlocks)) &&
    (value.refusedSeconds === undefined || isNumber(value.refusedSeconds))
  );
}

function isNotified(value: unknown): value is RestNotified {
  return isRecord(value) && isBool(value.hook) && isBool(value.shots) && isBool(value.sync);
}

function asView(value: unknown): RestView | null {
  if (!isRecord(value)) return null;
  const { projects, serviceWeek, dayTarget, weekTarget, lastUpdated } = value;
  if (!Array.isArray(projects) || !Array.isArray(serviceWeek)) return null;
  if (!isNumber(dayTarget) || !isNumber(weekTarget) || !isTextOrNull(lastUpdated)) return null;
  return {
    projects: projects.filter(isProject),
    serviceWeek: serviceWeek.filter(isSession),
    dayTarget,
    weekTarget,
    lastUpdated,
  };
}

/** The record as stored, when every part of it has the shape it was written with. */
function asRestRecord(value: unknown): RestRecord | null {
  if (!isRecord(value)) return null;
  const { session, selectedTaskId, awaySpans, shotCount, health, sync, notified, errorText } =
    value;
  const view = asView(value.view);
  if (
    !isSession(session) ||
    !isText(session.projectId) ||
    !isText(session.startedAt) ||
    !isTextOrNull(selectedTaskId) ||
    !Array.isArray(awaySpans) ||
    !awaySpans.every(isAwaySpan) ||
    !isNumber(shotCount) ||
    shotCount < 0 ||
    !isHealth(health) ||
    !(sync === null || isSync(sync)) ||
    !isNotified(notified) ||
    !isTextOrNull(errorText) ||
    !view
  ) {
    return null;
  }
  return {
    session,
    selectedTaskId,
    awaySpans,
    shotCount: Math.floor(shotCount),
    health,
    sync,
    notified,
    errorText,
    view,
  };
}

/**
 * Marks, for the gate of the page loaded after the rest, that a timer is coming back. The record
 * itself goes to the core with the answer and comes back with `page_restored`: the core holds it
 * in memory, so it cannot be lost with the ended process nor outlive the application.
 */
export function markRestWaiting(): void {
  writeText(KEYS.restRecord, '1');
}

/** The record the core kept through the rest, from its answer to `page_restored`. */
export function restRecordFrom(answer: unknown): RestRecord | null {
  return isRecord(answer) ? asRestRecord(answer.record) : null;
}

/** Whether a timer is coming back: the page is being loaded again after a rest. */
export function restRecordWaiting(): boolean {
  return readText(KEYS.restRecord) !== null;
}

/** Drops the mark: the timer took it, or the page was seen again without having rested. */
export function dropRestRecord(): void {
  removeKey(KEYS.restRecord);
}

/** The core's answer to `page_restored`, or null when it is not one. */
export function heldShotsFor(answer: unknown, sessionId: string): number | null {
  if (!isRecord(answer) || answer.sessionId !== sessionId) return null;
  const held = answer.heldShots;
  return isNumber(held) && held > 0 ? Math.floor(held) : 0;
}

/** A part of the page outside the timer that has a say in the rest. */
export interface RestParticipant {
  /** Whether the part holds nothing right now that a reload would lose. */
  canRest(): boolean;
  /** Writes what the part shows, for the page loaded after the rest. */
  keep?(): void;
  /** The page was seen again without having rested: what `keep` wrote is out of date. */
  forget?(): void;
}

const participants = new Set<RestParticipant>();

/** Adds a part to the rest question; returns the call that takes it out again. */
export function joinRest(participant: RestParticipant): () => void {
  participants.add(participant);
  return () => participants.delete(participant);
}

export function participantsCanRest(): boolean {
  return [...participants].every((p) => p.canRest());
}

export function keepParticipants(): void {
  for (const p of participants) p.keep?.();
}

export function forgetParticipants(): void {
  for (const p of participants) p.forget?.();
}
