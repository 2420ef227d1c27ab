import { describe, expect, it, vi } from 'vitest';
import { BridgeError, invoke, invokeShell, listen } from '../src/bridge/bridge';
import { SERVICE_BASE_URL } from '../src/config';
import {
  currentAppVersion,
  newSessionId,
  notifyDesktop,
  pushSyncAuth,
} from '../src/service/desktop';
import { storeToken } from '../src/state/token';
import { installFakeBridge } from './fakeBridge';

const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

describe('without a bridge (plain browser)', () => {
  it('invocations reject with "bridge unavailable" and listening does nothing', async () => {
    const error = (await invoke('get_device_id').catch((e: unknown) => e)) as BridgeError;
    expect(error).toBeInstanceOf(BridgeError);
    expect(error.message).toBe('bridge unavailable');
    const stop = listen('tray:signout', () => {});
    expect(() => stop()).not.toThrow();
  });

  it('the hand-overs still settle', async () => {
    await expect(pushSyncAuth()).resolves.toBeUndefined();
    await expect(notifyDesktop('Kelvory', 'x')).resolves.toBeUndefined();
    await expect(currentAppVersion()).resolves.toBe('0.0.0');
  });
});

describe('with the bridge', () => {
  it('passes command, arguments and answer through', async () => {
    const bridge = installFakeBridge({ get_elapsed: () => 42 });
    await expect(invoke('get_elapsed')).resolves.toBe(42);
    await invokeShell('window.set_size', { width: 1120, height: 720 });
    expect(bridge.calls).toEqual([
      { cmd: 'get_elapsed', args: {} },
      { cmd: 'window.set_size', args: { width: 1120, height: 720 } },
    ]);
  });

  it('turns a rejection text into a BridgeError with that exact text', async () => {
    installFakeBridge({
      begin_capture: () => {
        throw 'backend not allowed';
      },
    });
    const error = (await invoke('begin_capture', {
      token: 't',
      backend: 'b',
      sessionId: 's',
      screenshotsPerBlock: 1,
      blur: false,
      idleMinutes: 5,
    }).catch((e: unknown) => e)) as BridgeError;
    expect(error).toBeInstanceOf(BridgeError);
    expect(error.message).toBe('backend not allowed');
    expect(error.command).toBe('begin_capture');
  });

  it('delivers events until unlistened', () => {
    const bridge = installFakeBridge();
    const seen: unknown[] = [];
    const stop = listen('kelv:tick', (p) => seen.push(p.elapsedSecs));
    bridge.emit('kelv:tick', { elapsedSecs: 3 });
    stop();
    bridge.emit('kelv:tick', { elapsedSecs: 4 });
    expect(seen).toEqual([3]);
    expect(bridge.listenerCount('kelv:tick')).toBe(0);
  });
});

describe('hand-overs to the core', () => {
  it('pushSyncAuth sends the stored token, or an empty one, with the service origin', async () => {
    const bridge = installFakeBridge();
    await pushSyncAuth();
    storeToken('tok');
    await pushSyncAuth();
    expect(bridge.callsOf('set_sync_auth')).toEqual([
      { token: '', backend: SERVICE_BASE_URL },
      { token: 'tok', backend: SERVICE_BASE_URL },
    ]);
  });

  it('pushSyncAuth and notifyDesktop ignore failures', async () => {
    const fail = () => {
      throw 'nope';
    };
    const bridge = installFakeBridge({ set_sync_auth: fail, notify_os: fail });
    await expect(pushSyncAuth()).resolves.toBeUndefined();
    await expect(notifyDesktop('Kelvory', 'Hello')).resolves.toBeUndefined();
    expect(bridge.callsOf('notify_os')).toEqual([{ title: 'Kelvory', body: 'Hello' }]);
  });

  it.each([
    ['the shell version', () => '1.4.2', '1.4.2'],
    [
      '"0.0.0" when the shell fails',
      () => {
        throw 'Command app.version not allowed by ACL';
      },
      '0.0.0',
    ],
    ['"0.0.0" for an empty answer', () => '', '0.0.0'],
  ])('currentAppVersion: %s', async (_name, handler, expected) => {
    installFakeBridge({ 'app.version': handler });
    await expect(currentAppVersion()).resolves.toBe(expected);
  });
});

describe('newSessionId', () => {
  it('is a lower-case version-4 UUID, different each time', () => {
    const ids = new Set(Array.from({ length: 50 }, () => newSessionId()));
    expect(ids.size).toBe(50);
    for (const id of ids) expect(id).toMatch(UUID_V4);
  });

  it('falls back to an ordinary generator without crypto, in the same form', () => {
    vi.stubGlobal('crypto', undefined);
    const random = vi.spyOn(Math, 'random').mockReturnValue(0.999);
    const id = newSessionId();
    expect(random).toHaveBeenCalled();
    expect(id).toMatch(UUID_V4);
    expect(id).toBe('ffffffff-ffff-4fff-bfff-ffffffffffff');
  });
});
