/**
 * Small stored preferences: the organisation's capture settings, the reminder switches, the role
 * and the skipped update versions.
 */
import { CONSENT_VERSION } from '../config';
import { isRecord, KEYS, readJson, readText, writeJson, writeText } from './storage';

export interface OrgSettings {
  perBlock: number;
  blur: boolean;
  idleMinutes: number;
}

export const DEFAULT_ORG_SETTINGS: Readonly<OrgSettings> = {
  perBlock: 1,
  blur: false,
  idleMinutes: 5,
};

function isNumber(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value);
}

/**
 * The cached organisation settings. A value whose `perBlock` is not a number is taken as absent
 * altogether. The other two members fall back one by one, because they go straight into
 * `begin_capture`, which refuses a capture whose `blur` is not a boolean.
 */
export function readOrgSettings(): OrgSettings {
  const value = readJson(KEYS.orgSettings);
  if (!isRecord(value) || !isNumber(value.perBlock)) return { ...DEFAULT_ORG_SETTINGS };
  return {
    perBlock: value.perBlock,
    blur: typeof value.blur === 'boolean' ? value.blur : DEFAULT_ORG_SETTINGS.blur,
    idleMinutes: isNumber(value.idleMinutes) ? value.idleMinutes : DEFAULT_ORG_SETTINGS.idleMinutes,
  };
}

/** Stores an `/orgs/settings` answer under the names the capture uses. */
export function storeOrgSettings(answer: {
  screenshotsPerBlock?: number;
  blurScreenshots?: boolean;
  idleTimeoutMinutes?: number;
}): void {
  writeJson(KEYS.orgSettings, {
    perBlock: answer.screenshotsPerBlock,
    blur: answer.blurScreenshots,
    idleMinutes: answer.idleTimeoutMinutes,
  });
}

export interface Reminders {
  idle: boolean;
  notTracking: boolean;
  screenshots: boolean;
  timer: boolean;
  sync: boolean;
  updates: boolean;
}

export const DEFAULT_REMINDERS: Readonly<Reminders> = {
  idle: true,
  notTracking: false,
  screenshots: true,
  timer: true,
  sync: true,
  updates: true,
};

const REMINDER_KEYS = Object.keys(DEFAULT_REMINDERS) as (keyof Reminders)[];

/** The reminder switches: the defaults, overlaid by every switch the stored object holds. */
export function readReminders(): Reminders {
  const result: Reminders = { ...DEFAULT_REMINDERS };
  const value = readJson(KEYS.reminders);
  if (!isRecord(value)) return result;
  for (const key of REMINDER_KEYS) {
    const stored = value[key];
    if (typeof stored === 'boolean') result[key] = stored;
  }
  return result;
}

/** Merges `change` into the stored reminders and returns the result. */
export function storeReminders(change: Partial<Reminders>): Reminders {
  const next = { ...readReminders(), ...change };
  writeJson(KEYS.reminders, next);
  return next;
}

export function readRole(): string | null {
  return readText(KEYS.role);
}

export function storeRole(role: string): void {
  writeText(KEYS.role, role);
}

/** The admin test: the stored role is "owner" or "admin". */
export function isAdmin(): boolean {
  const role = readRole();
  return role === 'owner' || role === 'admin';
}

export function readSkippedUpdates(): string[] {
  const value = readJson(KEYS.skippedUpdates);
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : [];
}

export function skipUpdate(version: string): void {
  const list = readSkippedUpdates();
  if (!list.includes(version)) writeJson(KEYS.skippedUpdates, [...list, version]);
}

/** Whether consent was accepted on this device before. */
export function readConsentAccepted(): boolean {
  return readText(KEYS.consent) === String(CONSENT_VERSION);
}

export function storeConsentAccepted(): void {
  writeText(KEYS.consent, String(CONSENT_VERSION));
}
