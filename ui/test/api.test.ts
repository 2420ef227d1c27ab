import { beforeEach, describe, expect, it } from 'vitest';
import * as api from '../src/service/api';
import { installFakeFetch, json, noContent, type FakeFetch } from './fakeFetch';

const T1 = '2024-05-06T00:00:00.000Z';
const T2 = '2024-05-13T00:00:00.000Z';

let service: FakeFetch;
beforeEach(() => {
  service = installFakeFetch();
});

// Each endpoint: the call, and the method, path and body it must send.
const cases: [string, () => Promise<unknown>, string, string, unknown][] = [
  [
    'login',
    () => api.login('Ana@Example.com ', 'pw'),
    'POST',
    '/auth/login',
    { email: 'Ana@Example.com ', password: 'pw' },
  ],
  ['account', () => api.getAccount(), 'GET', '/auth/me', undefined],
  ['consent', () => api.acceptConsent(1), 'POST', '/auth/consent', { version: 1 }],
  ['settings', () => api.getOrgSettings(), 'GET', '/orgs/settings', undefined],
  ['projects', () => api.getProjects(), 'GET', '/projects', undefined],
  [
    'new task',
    () => api.createTask('p 1', 'Write'),
    'POST',
    '/projects/p%201/tasks',
    { title: 'Write' },
  ],
  [
    'task status',
    () => api.updateTaskStatus('t/1', 'done'),
    'PATCH',
    '/tasks/t%2F1',
    { status: 'done' },
  ],
  [
    'start without task and device',
    () =>
      api.startSession({
        id: 's',
        startedAt: T1,
        projectId: 'p',
        taskId: undefined,
        deviceId: undefined,
        appVersion: '1.0.0',
      }),
    'POST',
    '/sessions/start',
    { id: 's', startedAt: T1, projectId: 'p', appVersion: '1.0.0', platform: 'windows' },
  ],
  [
    'start with task and device',
    () =>
      api.startSession({
        id: 's',
        startedAt: T1,
        projectId: 'p',
        taskId: 't',
        deviceId: 'd',
        appVersion: '1.0.0',
      }),
    'POST',
    '/sessions/start',
    {
      id: 's',
      startedAt: T1,
      projectId: 'p',
      taskId: 't',
      deviceId: 'd',
      appVersion: '1.0.0',
      platform: 'windows',
    },
  ],
  [
    'stop',
    () => api.stopSession('s', { endReason: 'stopped' }),
    'POST',
    '/sessions/s/stop',
    { endReason: 'stopped' },
  ],
  [
    'stop and discard',
    () => api.stopSession('s', { endReason: 'abrupt_exit', discard: true }),
    'POST',
    '/sessions/s/stop',
    { endReason: 'abrupt_exit', discard: true },
  ],
  ['heartbeat', () => api.heartbeat('s'), 'POST', '/sessions/s/heartbeat', undefined],
  ['note', () => api.addNote('s', 'hello'), 'POST', '/sessions/s/notes', { body: 'hello' }],
  [
    'manual time',
    () =>
      api.requestManualSession({ projectId: 'p', startedAt: T1, endedAt: T2, manualReason: 'r' }),
    'POST',
    '/sessions/manual',
    { projectId: 'p', startedAt: T1, endedAt: T2, manualReason: 'r' },
  ],
  ['week sessions', () => api.listSessions(T1), 'GET', `/sessions?from=${T1}`, undefined],
  [
    'range sessions',
    () => api.listSessions(T1, T2),
    'GET',
    `/sessions?from=${T1}&to=${T2}`,
    undefined,
  ],
  [
    'keep idle',
    () => api.keepIdle({ sessionId: 's', fromISO: T1, toISO: T2 }),
    'POST',
    '/sync/keep-idle',
    { sessionId: 's', fromISO: T1, toISO: T2 },
  ],
  [
    'discard idle',
    () => api.discardIdle({ sessionId: 's', fromISO: T1, toISO: T2 }),
    'POST',
    '/sync/discard-idle',
    { sessionId: 's', fromISO: T1, toISO: T2 },
  ],
  ['summary', () => api.reportSummary(T1), 'GET', `/reports/summary?from=${T1}`, undefined],
  [
    'summary range',
    () => api.reportSummary(T1, T2),
    'GET',
    `/reports/summary?from=${T1}&to=${T2}`,
    undefined,
  ],
  ['by project', () => api.reportByProject(T1), 'GET', `/reports/by-project?from=${T1}`, undefined],
  [
    'app usage',
    () => api.reportAppUsage(T1, T2),
    'GET',
    `/reports/app-usage?from=${T1}&to=${T2}`,
    undefined,
  ],
  [
    'url usage',
    () => api.reportUrlUsage(T1, T2),
    'GET',
    `/reports/url-usage?from=${T1}&to=${T2}`,
    undefined,
  ],
  [
    'recent shots',
    () => api.recentScreenshots(T1),
    'GET',
    `/screenshots?from=${T1}&limit=6`,
    undefined,
  ],
  [
    'gallery first page (form-encoded)',
    () => api.screenshotPage(T1, T2),
    'GET',
    '/screenshots?from=2024-05-06T00%3A00%3A00.000Z&to=2024-05-13T00%3A00%3A00.000Z&limit=36',
    undefined,
  ],
  [
    'gallery later page',
    () => api.screenshotPage(T1, T2, 'c/2+'),
    'GET',
    '/screenshots?from=2024-05-06T00%3A00%3A00.000Z&to=2024-05-13T00%3A00%3A00.000Z&limit=36&cursor=c%2F2%2B',
    undefined,
  ],
];

describe('endpoints', () => {
  it.each(cases)('%s', async (_name, call, method, path, body) => {
    service.route(method, path, () => noContent());
    await call();
    expect(service.requests).toHaveLength(1);
    expect(service.requests[0]).toMatchObject({ method, path });
    expect(service.requests[0]!.body).toEqual(body);
  });

  it('returns the typed answer', async () => {
    service.route('POST', '/auth/login', () => json(200, { token: 'abc', extra: 1 }));
    const answer = await api.login('a@b.c', 'pw');
    expect(answer.token).toBe('abc');
  });
});
