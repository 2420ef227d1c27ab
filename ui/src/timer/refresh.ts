/**
 * The refresh from the service: the projects, the week's sessions and the account (a renewed
 * token, the role, the targets); the organisation's settings; the stops that could not be sent
 * before; and what the week shows of this member's sessions: one still running, which is resumed,
 * or one left unfinished, which the member decides on.
 */
import { messageOr } from '../lib/errors';
import { formatTime, isoTime } from '../lib/format';
import { parseTime, weekStart } from '../lib/sessions';
import * as api from '../service/api';
import { pushSyncAuth } from '../service/desktop';
import type { Session } from '../service/types';
import { readPendingStops, writePendingStops } from '../state/idLists';
import { setLocalSessionsOwner } from '../state/localSessions';
import { storeOrgSettings, storeRole } from '../state/settings';
import { isRecord } from '../state/storage';
import { readToken, storeToken } from '../state/token';
import { alreadyStopped, isNumber } from './common';
import { isProject, isSession } from './rest';
import type { SessionBook, SessionState } from './session';

export interface RefreshHost {
  isClosed(): boolean;
  /** No session is tracked and none is being started: a session found running is resumed. */
  idle(): boolean;
  resume(running: Session): Promise<void>;
}

export class Refresh {
  private serial = 0;
  private failure: string | null = null;
  private pendingStopsRunning = false;

  constructor(
    private readonly book: SessionBook,
    private readonly host: RefreshHost,
  ) {}

  /** Whether stops that could not be sent before are on their way. */
  busy(): boolean {
    return this.pendingStopsRunning;
  }

  /** The error line the last refresh showed for its failure; null once a refresh succeeded. */
  failureText(): string | null {
    return this.failure;
  }

  async run(): Promise<void> {
    const serial = ++this.serial;
    // Only the latest refresh applies its answer; an older one answered late would bring back
    // what a newer one already replaced.
    const stale = () => this.host.isClosed() || serial !== this.serial;
    const sentWith = readToken();
    try {
      const [projects, sessions, account] = await Promise.all([
        api.getProjects(),
        api.listSessions(isoTime(weekStart())),
        api.getAccount().catch(() => null),
      ]);
      if (stale()) return;
      const projectList = Array.isArray(projects) ? projects.filter(isProject) : [];
      const sessionList = Array.isArray(sessions) ? sessions.filter(isSession) : [];

      if (isRecord(account)) {
        // A renewal replaces only the token it renews: not a sign-in made since, nor a sign-out.
        const renewed = account.token;
        if (typeof renewed === 'string' && renewed !== '' && sentWith && readToken() === sentWith) {
          storeToken(renewed);
          void pushSyncAuth();
        }
        if (typeof account.role === 'string') storeRole(account.role);
        if (typeof account.email === 'string') setLocalSessionsOwner(account.email);
      }
      void this.retryPendingStops();

      const change: Partial<SessionState> = {
        projects: projectList,
        serviceWeek: sessionList,
        lastUpdated: formatTime(new Date()),
      };
      if (isRecord(account) && isNumber(account.dailyTargetMinutes)) {
        change.dayTarget = account.dailyTargetMinutes * 60;
      }
      if (isRecord(account) && isNumber(account.weeklyTargetMinutes)) {
        change.weekTarget = account.weeklyTargetMinutes * 60;
      }
      void this.loadOrgSettings();
      if (!this.book.get().selectedProjectId) {
        const first = projectList.find((p) => !p.archivedAt);
        if (first) change.selectedProjectId = first.id;
      }
      // This refresh succeeded, so its own earlier failure no longer applies.
      if (this.failure !== null && this.book.get().errorText === this.failure) {
        change.errorText = null;
      }
      this.failure = null;

      const open = sessionList
        .filter((s) => !s.endedAt && !this.book.wasStopped(s.id))
        .sort((a, b) => parseTime(b.startedAt) - parseTime(a.startedAt));
      const running = open.find((s) => !s.abandoned) ?? null;
      const abandoned = open.find((s) => Boolean(s.abandoned)) ?? null;
      const idle = this.host.idle();
      change.unfinishedSession = idle && !running ? abandoned : null;
      this.book.set(change);

      if (running && idle) await this.host.resume(running);
    } catch (failure) {
      if (stale()) return;
      const text = messageOr(failure, 'Failed to load');
      this.failure = text;
      this.book.set({ errorText: text });
    }
  }

  async loadOrgSettings(): Promise<void> {
    try {
      const settings = await api.getOrgSettings();
      if (isRecord(settings) && !this.host.isClosed()) storeOrgSettings(settings);
    } catch {
      // The cached settings stay.
    }
  }

  /** Sends the stops that could not be sent before; keeps the ids that still fail. */
  private async retryPendingStops(): Promise<void> {
    if (this.pendingStopsRunning) return;
    const ids = readPendingStops();
    if (ids.length === 0) return;
    this.pendingStopsRunning = true;
    const done = new Set<string>();
    try {
      for (const id of ids) {
        if (this.host.isClosed()) break;
        try {
          await api.stopSession(id, { endReason: 'abrupt_exit' });
          done.add(id);
        } catch (failure) {
          if (alreadyStopped(failure)) done.add(id);
        }
      }
    } finally {
      this.pendingStopsRunning = false;
    }
    // Read again: an id added while the pass ran stays listed.
    if (done.size > 0) writePendingStops(readPendingStops().filter((id) => !done.has(id)));
  }
}
