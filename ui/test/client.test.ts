import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SERVICE_BASE_URL } from '../src/config';
import { ApiError, serviceRequest } from '../src/service/client';
import { readToken, storeToken } from '../src/state/token';
import {
  installFakeFetch,
  json,
  networkFailure,
  noContent,
  text,
  type FakeFetch,
} from './fakeFetch';

function captureUnauthorized() {
  const seen: string[] = [];
  const handler = (e: Event) => seen.push((e as CustomEvent<{ message: string }>).detail.message);
  window.addEventListener('kelv:unauthorized', handler);
  return { seen, stop: () => window.removeEventListener('kelv:unauthorized', handler) };
}

let service: FakeFetch;
beforeEach(() => {
  service = installFakeFetch();
});

describe('request shape', () => {
  it('sends JSON headers on every request and the bearer token when there is one', async () => {
    service.route('GET', '/auth/me', () => json(200, { email: 'a@b.c' }));
    await serviceRequest('/auth/me');
    expect(service.requests[0]!.headers).toEqual({ 'Content-Type': 'application/json' });

    storeToken('tok');
    await serviceRequest('/auth/me', { headers: { 'X-Extra': '1', 'Content-Type': 'text/plain' } });
    expect(service.requests[1]!.headers).toEqual({
      'X-Extra': '1',
      'Content-Type': 'application/json',
      Authorization: 'Bearer tok',
    });
  });

  it('goes to the build-time base URL followed by the path', async () => {
    service.route('GET', '/sessions?from=2024-05-06T00:00:00.000Z', () => json(200, []));
    await serviceRequest('/sessions?from=2024-05-06T00:00:00.000Z');
    const fetchMock = vi.mocked(fetch);
    expect(fetchMock.mock.calls[0]![0]).toBe(
      `${SERVICE_BASE_URL}/sessions?from=2024-05-06T00:00:00.000Z`,
    );
  });

  it('serialises object bodies and leaves out undefined members', async () => {
    service.route('POST', '/sessions/start', () => noContent());
    await serviceRequest('/sessions/start', {
      method: 'POST',
      body: { id: 'x', taskId: undefined },
    });
    expect(service.requests[0]!.body).toEqual({ id: 'x' });
    expect(vi.mocked(fetch).mock.calls[0]![1]!.body).toBe('{"id":"x"}');
  });
});

describe('answers', () => {
  it('resolves with the parsed body', async () => {
    service.route('GET', '/projects', () => json(200, [{ id: 'p', name: 'P' }]));
    await expect(serviceRequest('/projects')).resolves.toEqual([{ id: 'p', name: 'P' }]);
  });

  it('resolves a 204 with nothing and never parses it', async () => {
    const answer = noContent();
    const textSpy = vi.spyOn(answer, 'text');
    service.route('POST', '/auth/consent', () => answer);
    await expect(serviceRequest('/auth/consent', { method: 'POST' })).resolves.toBeUndefined();
    expect(textSpy).not.toHaveBeenCalled();
  });

  it('fails a success whose body is not JSON', async () => {
    service.route('GET', '/projects', () => text(200, '<html>'));
    await expect(serviceRequest('/projects')).rejects.toThrow();
  });

  it.each([
    [
      'the body error and code',
      json(500, { error: 'Database down', code: 'db' }, 'Internal Server Error'),
      'Database down',
      'db',
    ],
    [
      'the reason phrase when the body is not JSON',
      text(500, '<h1>oops</h1>', 'Internal Server Error'),
      'Internal Server Error',
      undefined,
    ],
    [
      'the reason phrase when error is missing',
      json(409, { code: 'busy' }, 'Conflict'),
      'Conflict',
      'busy',
    ],
    ['a standard phrase when the answer has none', text(503, ''), 'Service Unavailable', undefined],
    [
      'a refused password (401 without a token)',
      json(401, { error: 'Invalid email or password' }, 'Unauthorized'),
      'Invalid email or password',
      undefined,
    ],
  ])(
    'an error status yields ApiError with %s, not retried',
    async (_name, answer, message, code) => {
      service.route('GET', '/x', () => answer);
      const error = (await serviceRequest('/x').catch((e: unknown) => e)) as ApiError;
      expect(error).toBeInstanceOf(ApiError);
      expect(error.name).toBe('ApiError');
      expect(error.message).toBe(message);
      expect(error.status).toBe(answer.status);
      expect(error.code).toBe(code);
      expect(service.requests).toHaveLength(1);
    },
  );
});

describe('a refused token', () => {
  let unauthorized: ReturnType<typeof captureUnauthorized>;
  beforeEach(() => {
    unauthorized = captureUnauthorized();
    storeToken('tok');
  });
  afterEach(() => unauthorized.stop());

  it.each([
    [
      'token_expired',
      { error: 'jwt expired', code: 'token_expired' },
      'Your session expired — please sign in again.',
      'token_expired',
    ],
    ['error "Unauthorized"', { error: 'Unauthorized' }, 'Please sign in again.', 'unauthorized'],
    ['an empty error', { error: '' }, 'Please sign in again.', 'unauthorized'],
    ['no body at all', null, 'Please sign in again.', 'unauthorized'],
    [
      'any other error',
      { error: 'Account suspended', code: 'suspended' },
      'Account suspended',
      'suspended',
    ],
  ])('%s: removes the token, announces it and fails', async (_name, body, message, code) => {
    service.route('GET', '/auth/me', () =>
      body === null ? text(401, '', 'Unauthorized') : json(401, body, 'Unauthorized'),
    );
    const error = (await serviceRequest('/auth/me').catch((e: unknown) => e)) as ApiError;
    expect(error).toBeInstanceOf(ApiError);
    expect([error.status, error.message, error.code]).toEqual([401, message, code]);
    expect(readToken()).toBeNull();
    expect(unauthorized.seen).toEqual([message]);
  });

  it('the token is gone before the caller sees the error', async () => {
    service.route('GET', '/auth/me', () => json(401, { error: 'Unauthorized' }));
    let seenByListener: string | null = 'unset';
    const listener = () => (seenByListener = readToken());
    window.addEventListener('kelv:unauthorized', listener);
    await serviceRequest('/auth/me').catch(() => {});
    window.removeEventListener('kelv:unauthorized', listener);
    expect(seenByListener).toBeNull();
  });

  it('keeps a newer token stored while the refused request was under way', async () => {
    service.route('GET', '/auth/me', () => {
      storeToken('newer');
      return json(401, { error: 'Unauthorized' });
    });
    const error = (await serviceRequest('/auth/me').catch((e: unknown) => e)) as ApiError;
    expect(error.status).toBe(401);
    expect(readToken()).toBe('newer');
    expect(unauthorized.seen).toEqual([]);
  });

  it('a 401 to a request without a token removes nothing and announces nothing', async () => {
    window.localStorage.clear();
    service.route('POST', '/auth/login', () => json(401, { error: 'Invalid credentials' }));
    await expect(serviceRequest('/auth/login', { method: 'POST', body: {} })).rejects.toMatchObject(
      {
        status: 401,
        message: 'Invalid credentials',
      },
    );
    expect(unauthorized.seen).toEqual([]);
  });
});

describe('transport failures', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });

  it('retries after 400, 800 and 1200 ms, then fails with the last message', async () => {
    let n = 0;
    service.route('GET', '/auth/me', () => networkFailure(`attempt ${++n} failed`));
    const outcome = serviceRequest('/auth/me').then(
      () => 'resolved',
      (e: unknown) => e,
    );

    await vi.advanceTimersByTimeAsync(0);
    expect(service.requests).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(399);
    expect(service.requests).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(service.requests).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(799);
    expect(service.requests).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(service.requests).toHaveLength(3);

    let settled = false;
    void outcome.then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(1199);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    const error = (await outcome) as Error;
    expect(error).not.toBeInstanceOf(ApiError);
    expect(error.message).toBe('attempt 3 failed');
    expect(service.requests).toHaveLength(3);
  });

  it('says "Network error" when the failure carries no message', async () => {
    service.route('GET', '/auth/me', () => networkFailure(''));
    const outcome = serviceRequest('/auth/me').catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(2400);
    expect(((await outcome) as Error).message).toBe('Network error');
  });

  it('stops at the first answer, whatever its status', async () => {
    let n = 0;
    service.route('GET', '/auth/me', () =>
      ++n === 1 ? networkFailure() : json(500, { error: 'down' }),
    );
    const outcome = serviceRequest('/auth/me').catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(400);
    expect(((await outcome) as ApiError).message).toBe('down');
    await vi.advanceTimersByTimeAsync(5000);
    expect(service.requests).toHaveLength(2);
  });

  it('succeeds on the third attempt', async () => {
    let n = 0;
    service.route('GET', '/projects', () => (++n < 3 ? networkFailure() : json(200, [])));
    const outcome = serviceRequest('/projects');
    await vi.advanceTimersByTimeAsync(1200);
    await expect(outcome).resolves.toEqual([]);
  });
});
