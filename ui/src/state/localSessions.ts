/**
 * This device's cache of sessions it started and stopped, kept so that the day's and week's totals
 * include a stop the service has not heard of yet. The cache belongs to one account: signing in as
 * someone else clears it.
 */
import { DAY_MS, parseTime, type TimeLike } from '../lib/sessions';
import type { Session } from '../service/types';
import { isRecord, KEYS, readJson, readText, removeKey, writeJson, writeText } from './storage';

/** Records started longer ago than this are dropped when the cache is read. */
export const LOCAL_SESSION_WINDOW_MS = 8 * DAY_MS;

export function readLocalSessions(now: TimeLike = Date.now()): Session[] {
  const value = readJson(KEYS.localSessions);
  if (!Array.isArray(value)) return [];
  const oldest = (typeof now === 'number' ? now : now.getTime()) - LOCAL_SESSION_WINDOW_MS;
  return value.filter(
    (record): record is Session =>
      isRecord(record) && parseTime(record.startedAt as string | undefined) >= oldest,
  );
}

/** Adds `record` (replacing one with the same id) and stores the whole list; returns it. */
export function addLocalSession(record: Session, now: TimeLike = Date.now()): Session[] {
  const current = readLocalSessions(now);
  const next = current.some((s) => s.id === record.id)
    ? current.map((s) => (s.id === record.id ? record : s))
    : [...current, record];
  writeJson(KEYS.localSessions, next);
  return next;
}

function normaliseEmail(email: string): string {
  return email.trim().toLowerCase();
}

/**
 * At sign-in: the cache and the stopped ids belong to the previous owner unless the typed e-mail
 * is theirs; then they are removed and the new owner is recorded.
 */
export function claimLocalSessions(typedEmail: string): void {
  const owner = normaliseEmail(typedEmail);
  if (readText(KEYS.localSessionsOwner) === owner) return;
  removeKey(KEYS.localSessions);
  removeKey(KEYS.stoppedIds);
  writeText(KEYS.localSessionsOwner, owner);
}

/** At refresh: the account's e-mail becomes the owner; nothing is cleared. */
export function setLocalSessionsOwner(email: string): void {
  writeText(KEYS.localSessionsOwner, normaliseEmail(email));
}
