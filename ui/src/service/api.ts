/**
 * Every service endpoint the page calls, as a typed function. Times are UTC texts with
 * milliseconds; ids taken from the service are escaped before they go into a path.
 */
import { serviceRequest } from './client';
import type {
  Account,
  AppUsageRow,
  IsoTime,
  LoginAnswer,
  OrgSettingsAnswer,
  Project,
  ProjectReportRow,
  ReportSummary,
  ScreenshotPage,
  Session,
  TaskStatus,
  UrlUsageRow,
} from './types';

const seg = encodeURIComponent;

function range(from: IsoTime, to?: IsoTime): string {
  return to === undefined ? `from=${from}` : `from=${from}&to=${to}`;
}

export const login = (email: string, password: string) =>
  serviceRequest<LoginAnswer>('/auth/login', { method: 'POST', body: { email, password } });

export const getAccount = () => serviceRequest<Account>('/auth/me');

export const acceptConsent = (version: number) =>
  serviceRequest<unknown>('/auth/consent', { method: 'POST', body: { version } });

export const getOrgSettings = () => serviceRequest<OrgSettingsAnswer>('/orgs/settings');

export const getProjects = () => serviceRequest<Project[]>('/projects');

export const createTask = (projectId: string, title: string) =>
  serviceRequest<unknown>(`/projects/${seg(projectId)}/tasks`, { method: 'POST', body: { title } });

export const updateTaskStatus = (taskId: string, status: TaskStatus) =>
  serviceRequest<unknown>(`/tasks/${seg(taskId)}`, { method: 'PATCH', body: { status } });

export interface StartSessionBody {
  id: string;
  startedAt: IsoTime;
  projectId: string;
  taskId?: string | undefined;
  deviceId?: string | undefined;
  appVersion: string;
}

/** Registers a session started on this device. */
export const startSession = (body: StartSessionBody) =>
  serviceRequest<unknown>('/sessions/start', {
    method: 'POST',
    // The service files every desktop session under this platform name.
    body: { ...body, platform: 'windows' },
  });

export interface StopSessionBody {
  endReason: 'stopped' | 'abrupt_exit';
  /** Only when deciding about an unfinished session. */
  discard?: boolean | undefined;
}

export const stopSession = (id: string, body: StopSessionBody) =>
  serviceRequest<unknown>(`/sessions/${seg(id)}/stop`, { method: 'POST', body });

export const heartbeat = (id: string) =>
  serviceRequest<unknown>(`/sessions/${seg(id)}/heartbeat`, { method: 'POST' });

export const addNote = (id: string, body: string) =>
  serviceRequest<unknown>(`/sessions/${seg(id)}/notes`, { method: 'POST', body: { body } });

export interface ManualSessionBody {
  projectId: string;
  taskId?: string | undefined;
  startedAt: IsoTime;
  endedAt: IsoTime;
  manualReason: string;
}

export const requestManualSession = (body: ManualSessionBody) =>
  serviceRequest<Session>('/sessions/manual', { method: 'POST', body });

export const listSessions = (from: IsoTime, to?: IsoTime) =>
  serviceRequest<Session[]>(`/sessions?${range(from, to)}`);

export interface IdleDecisionBody {
  sessionId: string;
  fromISO: IsoTime;
  toISO: IsoTime;
}

export const keepIdle = (body: IdleDecisionBody) =>
  serviceRequest<unknown>('/sync/keep-idle', { method: 'POST', body });

export const discardIdle = (body: IdleDecisionBody) =>
  serviceRequest<unknown>('/sync/discard-idle', { method: 'POST', body });

export const reportSummary = (from: IsoTime, to?: IsoTime) =>
  serviceRequest<ReportSummary>(`/reports/summary?${range(from, to)}`);

export const reportByProject = (from: IsoTime) =>
  serviceRequest<ProjectReportRow[]>(`/reports/by-project?${range(from)}`);

export const reportAppUsage = (from: IsoTime, to: IsoTime) =>
  serviceRequest<AppUsageRow[]>(`/reports/app-usage?${range(from, to)}`);

export const reportUrlUsage = (from: IsoTime, to: IsoTime) =>
  serviceRequest<UrlUsageRow[]>(`/reports/url-usage?${range(from, to)}`);

/** The latest few screenshots for the dashboard. */
export const recentScreenshots = (from: IsoTime) =>
  serviceRequest<ScreenshotPage>(`/screenshots?from=${from}&limit=6`);

export const GALLERY_PAGE_SIZE = 36;

/** One page of the screenshot gallery; `cursor` is the previous page's `nextCursor`. */
export function screenshotPage(from: IsoTime, to: IsoTime, cursor?: string | null) {
  const query = new URLSearchParams({ from, to, limit: String(GALLERY_PAGE_SIZE) });
  if (cursor) query.set('cursor', cursor);
  return serviceRequest<ScreenshotPage>(`/screenshots?${query.toString()}`);
}
