/**
 * Records the service returns, with only the fields the page reads. Optional fields may be absent
 * or null; either way they count as missing.
 */

export type IsoTime = string;

export interface ProjectRef {
  id: string;
  name: string;
  clientTag?: string | null;
}

export interface IdleSpan {
  from: IsoTime;
  to: IsoTime;
}

export interface Session {
  id: string;
  projectId: string;
  taskId?: string | null;
  startedAt: IsoTime;
  endedAt?: IsoTime | null;
  /** The end that counts when the service closed the session itself. */
  effectiveEndAt?: IsoTime | null;
  /** The service gave up on a session that was never stopped. */
  abandoned?: boolean | null;
  workedSeconds?: number | null;
  idleSpans?: IdleSpan[] | null;
  isManual?: boolean | null;
  approvalState?: 'pending' | 'rejected' | (string & {}) | null;
  tamperSuspected?: boolean | null;
  project?: ProjectRef | null;
  task?: { title: string } | null;
}

export type TaskStatus = 'todo' | 'in_progress' | 'done';

export interface Task {
  id: string;
  title: string;
  status: TaskStatus | (string & {});
  priority?: string | null;
}

export interface Project {
  id: string;
  name: string;
  clientTag?: string | null;
  archivedAt?: IsoTime | null;
  tasks?: Task[] | null;
}

export interface Account {
  email: string;
  /** A renewed token; replaces the stored one. */
  token?: string | null;
  consentVersion?: number | null;
  role?: string | null;
  dailyTargetMinutes?: number | null;
  weeklyTargetMinutes?: number | null;
}

export interface OrgSettingsAnswer {
  /** 0 means screenshots are off. */
  screenshotsPerBlock: number;
  blurScreenshots: boolean;
  idleTimeoutMinutes: number;
}

export interface Screenshot {
  id: string;
  url?: string | null;
  /** A small copy for cards and lists; a service may not offer one, and `url` stands in. */
  thumbUrl?: string | null;
  takenAt: IsoTime;
  activityPct: number;
  /** 0-based. */
  monitorIndex: number;
  /** The project's name. */
  project?: string | null;
}

export interface ScreenshotPage {
  items: Screenshot[];
  nextCursor?: string | null;
}

export interface ReportSummary {
  totalSeconds: number;
  trackedSeconds?: number | null;
  discardedSeconds?: number | null;
  activitySeconds: number;
  avgActivityPct?: number | null;
}

export interface ProjectReportRow {
  project: string;
  totalSeconds: number;
  avgActivityPct?: number | null;
}

export interface AppUsageRow {
  appName: string;
  seconds: number;
}

export interface UrlUsageRow {
  domain: string;
  seconds: number;
}

export interface LoginAnswer {
  token: string;
}
