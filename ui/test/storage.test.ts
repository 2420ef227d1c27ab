import { describe, expect, it, vi } from 'vitest';
import {
  addPendingStop,
  addStoppedId,
  readPendingStops,
  readStoppedIds,
  writePendingStops,
} from '../src/state/idLists';
import {
  addLocalSession,
  claimLocalSessions,
  readLocalSessions,
  setLocalSessionsOwner,
} from '../src/state/localSessions';
import {
  isAdmin,
  readConsentAccepted,
  readOrgSettings,
  readReminders,
  readSkippedUpdates,
  skipUpdate,
  storeConsentAccepted,
  storeOrgSettings,
  storeReminders,
  storeRole,
} from '../src/state/settings';
import { KEYS } from '../src/state/storage';
import { readToken, removeToken, storeToken } from '../src/state/token';
import type { Session } from '../src/service/types';

const put = (key: string, value: string) => window.localStorage.setItem(key, value);
const get = (key: string) => window.localStorage.getItem(key);

describe('organisation settings', () => {
  it.each([
    ['missing', null, { perBlock: 1, blur: false, idleMinutes: 5 }],
    ['not JSON', '{perBlock', { perBlock: 1, blur: false, idleMinutes: 5 }],
    ['an array', '[3]', { perBlock: 1, blur: false, idleMinutes: 5 }],
    [
      'perBlock a text',
      '{"perBlock":"3","blur":true,"idleMinutes":10}',
      { perBlock: 1, blur: false, idleMinutes: 5 },
    ],
    [
      'stored',
      '{"perBlock":3,"blur":true,"idleMinutes":10}',
      { perBlock: 3, blur: true, idleMinutes: 10 },
    ],
    [
      'screenshots off',
      '{"perBlock":0,"blur":false,"idleMinutes":2}',
      { perBlock: 0, blur: false, idleMinutes: 2 },
    ],
    [
      'blur of the wrong type',
      '{"perBlock":2,"blur":"yes","idleMinutes":3}',
      { perBlock: 2, blur: false, idleMinutes: 3 },
    ],
  ])('%s', (_name, stored, expected) => {
    if (stored !== null) put(KEYS.orgSettings, stored);
    expect(readOrgSettings()).toEqual(expected);
  });

  it('stores an /orgs/settings answer under the capture names', () => {
    storeOrgSettings({ screenshotsPerBlock: 4, blurScreenshots: true, idleTimeoutMinutes: 7 });
    expect(JSON.parse(get(KEYS.orgSettings)!)).toEqual({ perBlock: 4, blur: true, idleMinutes: 7 });
    expect(readOrgSettings()).toEqual({ perBlock: 4, blur: true, idleMinutes: 7 });
  });
});

describe('reminders', () => {
  const defaults = {
    idle: true,
    notTracking: false,
    screenshots: true,
    timer: true,
    sync: true,
    updates: true,
  };

  it.each([
    ['missing', null, defaults],
    ['garbage', 'nope', defaults],
    [
      'partial',
      '{"notTracking":true,"sync":false}',
      { ...defaults, notTracking: true, sync: false },
    ],
    ['with unknown keys and non-booleans', '{"timer":"no","extra":true}', defaults],
  ])('%s', (_name, stored, expected) => {
    if (stored !== null) put(KEYS.reminders, stored);
    expect(readReminders()).toEqual(expected);
  });

  it('merges a change into the stored object', () => {
    storeReminders({ idle: false });
    storeReminders({ updates: false });
    expect(readReminders()).toEqual({ ...defaults, idle: false, updates: false });
  });
});

describe('role, consent, skipped updates', () => {
  it.each([
    ['owner', true],
    ['admin', true],
    ['member', false],
    ['Admin', false],
  ])('role %s is admin: %s', (role, expected) => {
    storeRole(role);
    expect(isAdmin()).toBe(expected);
  });

  it('no stored role is no admin', () => {
    expect(isAdmin()).toBe(false);
  });

  it('consent is remembered as "1"', () => {
    expect(readConsentAccepted()).toBe(false);
    storeConsentAccepted();
    expect(get(KEYS.consent)).toBe('1');
    expect(readConsentAccepted()).toBe(true);
  });

  it('skipped versions are listed once', () => {
    put(KEYS.skippedUpdates, '["1.0.0", 3, null]');
    expect(readSkippedUpdates()).toEqual(['1.0.0']);
    skipUpdate('1.2.0');
    skipUpdate('1.2.0');
    expect(readSkippedUpdates()).toEqual(['1.0.0', '1.2.0']);
  });
});

describe('id lists', () => {
  const lists = [
    ['pending stops', addPendingStop, readPendingStops, KEYS.pendingStops],
    ['stopped ids', addStoppedId, readStoppedIds, KEYS.stoppedIds],
  ] as const;

  describe.each(lists)('%s', (_name, add, read, key) => {
    it('keeps the last 20: a 21st id drops the oldest', () => {
      for (let i = 1; i <= 21; i++) add(`id-${i}`);
      const ids = read();
      expect(ids).toHaveLength(20);
      expect(ids[0]).toBe('id-2');
      expect(ids[19]).toBe('id-21');
    });

    it('adding a listed id changes nothing (it keeps its place)', () => {
      add('a');
      add('b');
      add('a');
      expect(read()).toEqual(['a', 'b']);
    });

    it.each([
      ['not an array', '{"a":1}', []],
      ['not JSON', '[a', []],
      ['mixed entries', '["a", 1, null, "b", {"id":"c"}]', ['a', 'b']],
    ])('reads %s as %j', (_case, stored, expected) => {
      put(key, stored);
      expect(read()).toEqual(expected);
    });
  });

  it('the retry pass writes back what still failed, capped', () => {
    writePendingStops(Array.from({ length: 25 }, (_, i) => `p${i}`));
    expect(readPendingStops()).toEqual(Array.from({ length: 20 }, (_, i) => `p${i + 5}`));
  });
});

describe('local session cache', () => {
  const now = Date.UTC(2024, 4, 20, 12);
  const day = 86_400_000;
  const rec = (id: string, daysAgo: number, fields: Partial<Session> = {}): Session => ({
    id,
    projectId: 'p',
    startedAt: new Date(now - daysAgo * day).toISOString(),
    ...fields,
  });

  it('keeps only records started within the last 8 days', () => {
    put(
      KEYS.localSessions,
      JSON.stringify([
        rec('old', 9),
        rec('edge', 8),
        rec('week', 7),
        rec('today', 0),
        { id: 'x' },
        'y',
      ]),
    );
    expect(readLocalSessions(now).map((s) => s.id)).toEqual(['edge', 'week', 'today']);
  });

  it('reads a value that is not an array as empty', () => {
    put(KEYS.localSessions, '{"id":"a"}');
    expect(readLocalSessions(now)).toEqual([]);
  });

  it('adding replaces a record with the same id and writes the whole list', () => {
    addLocalSession(rec('a', 1), now);
    addLocalSession(rec('b', 1), now);
    addLocalSession(rec('a', 1, { endedAt: new Date(now).toISOString() }), now);
    const stored = JSON.parse(get(KEYS.localSessions)!) as Session[];
    expect(stored.map((s) => [s.id, s.endedAt ?? null])).toEqual([
      ['a', new Date(now).toISOString()],
      ['b', null],
    ]);
  });

  it('a sign-in by the same owner keeps the cache; another e-mail clears it', () => {
    claimLocalSessions('  Ana@Example.com ');
    expect(get(KEYS.localSessionsOwner)).toBe('ana@example.com');
    addLocalSession(rec('a', 0), now);
    addStoppedId('a');

    claimLocalSessions('ana@example.COM');
    expect(readLocalSessions(now)).toHaveLength(1);
    expect(readStoppedIds()).toEqual(['a']);

    claimLocalSessions('bo@example.com');
    expect(readLocalSessions(now)).toEqual([]);
    expect(readStoppedIds()).toEqual([]);
    expect(get(KEYS.localSessionsOwner)).toBe('bo@example.com');
  });

  it('a first sign-in on the device clears what no one owns', () => {
    addLocalSession(rec('a', 0), now);
    claimLocalSessions('ana@example.com');
    expect(readLocalSessions(now)).toEqual([]);
  });

  it('the refresh sets the owner without clearing anything', () => {
    addLocalSession(rec('a', 0), now);
    setLocalSessionsOwner(' Bo@Example.com');
    expect(get(KEYS.localSessionsOwner)).toBe('bo@example.com');
    expect(readLocalSessions(now)).toHaveLength(1);
  });
});

describe('guards', () => {
  it('a storage that throws falls back to defaults and swallows writes', () => {
    const proto = Object.getPrototypeOf(window.localStorage) as Storage;
    vi.spyOn(proto, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    vi.spyOn(proto, 'setItem').mockImplementation(() => {
      throw new Error('full');
    });
    expect(readOrgSettings()).toEqual({ perBlock: 1, blur: false, idleMinutes: 5 });
    expect(readStoppedIds()).toEqual([]);
    expect(() => addStoppedId('a')).not.toThrow();
    expect(() => storeReminders({ idle: false })).not.toThrow();
  });
});

describe('token', () => {
  it('stores, reads and removes the token; an empty value is no token', () => {
    expect(readToken()).toBeNull();
    storeToken('t-1');
    expect(readToken()).toBe('t-1');
    expect(get(KEYS.token)).toBe('t-1');
    removeToken();
    expect(readToken()).toBeNull();
    put(KEYS.token, '');
    expect(readToken()).toBeNull();
  });
});
