/**
 * The two stored lists of session ids: stops still to be sent to the service, and sessions this
 * device stopped (never to be resumed). Each keeps its last 20 entries.
 */
import { KEYS, readJson, writeJson } from './storage';

export const ID_LIST_LIMIT = 20;

type IdListKey = typeof KEYS.pendingStops | typeof KEYS.stoppedIds;

function readIds(key: IdListKey): string[] {
  const value = readJson(key);
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : [];
}

function writeIds(key: IdListKey, ids: readonly string[]): void {
  writeJson(key, ids.slice(-ID_LIST_LIMIT));
}

/** Appends `id` unless it is listed already (a listed id keeps its place). */
function addId(key: IdListKey, id: string): string[] {
  const ids = readIds(key);
  if (ids.includes(id)) return ids;
  const next = [...ids, id].slice(-ID_LIST_LIMIT);
  writeIds(key, next);
  return next;
}

export const readPendingStops = (): string[] => readIds(KEYS.pendingStops);
export const addPendingStop = (id: string): string[] => addId(KEYS.pendingStops, id);
/** The retry pass writes back the ids that still failed. */
export const writePendingStops = (ids: readonly string[]): void => writeIds(KEYS.pendingStops, ids);

export const readStoppedIds = (): string[] => readIds(KEYS.stoppedIds);
export const addStoppedId = (id: string): string[] => addId(KEYS.stoppedIds, id);
