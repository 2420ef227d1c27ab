/**
 * Start and stop of the member's sessions: a start (the latest one asked for queued behind one
 * under way), the stop (capture first, then the service), the resume of a session found running,
 * the decision on an unfinished session, and the stops recorded on this device alone when the
 * token was refused or the application quits.
 */
import { invoke } from '../bridge/bridge';
import { isoTime } from '../lib/format';
import * as api from '../service/api';
import { newSessionId } from '../service/desktop';
import type { Session } from '../service/types';
import { addPendingStop } from '../state/idLists';
import { addLocalSession } from '../state/localSessions';
import type { AwayFlow } from './away';
import { secondsSinceStart, type CaptureStarter } from './capture';
import type { ElapsedClock } from './clock';
import { alreadyStopped, projectName, TEXT, type TimerHost } from './common';
import type { CaptureHealth } from './health';
import type { Heartbeat } from './heartbeat';
import type { Registration } from './registration';
import type { SessionBook, SessionState } from './session';

/** The parts of the timer a start or a stop changes. */
export interface TrackingParts {
  book: SessionBook;
  clock: ElapsedClock;
  away: AwayFlow;
  health: CaptureHealth;
  capture: CaptureStarter;
  registration: Registration;
  heartbeat: Heartbeat;
}

export class Tracking {
  private starting = false;
  /** The latest start asked for while another start was under way; it runs when that ends. */
  private queuedStart: { projectId?: string } | null = null;
  /** A stop asked for while a start was stopping the previous session: that start gives way. */
  private startCancelled = false;
  private stopping: { id: string; done: Promise<void> } | null = null;
  /** Unfinished-session decisions on their way. */
  private decidingUnfinished = 0;

  constructor(
    private readonly parts: TrackingParts,
    private readonly host: TimerHost,
  ) {}

  /** Whether a start or a stop is under way or waiting, or a decision is being sent. */
  busy(): boolean {
    return (
      this.starting ||
      this.queuedStart !== null ||
      this.stopping !== null ||
      this.decidingUnfinished > 0
    );
  }

  isStarting(): boolean {
    return this.starting;
  }

  /**
   * Starts tracking project `projectId`, or the selected project when none is given. A start asked
   * for while another start (or its stop of the previous session) is under way is not dropped: the
   * latest such request runs once the current one ends, so the member's last click wins.
   */
  async start(projectId?: string): Promise<void> {
    if (this.host.isClosed()) return;
    if (this.starting) {
      this.queuedStart = { projectId };
      return;
    }
    this.starting = true;
    this.startCancelled = false;
    try {
      await this.runStart(projectId);
    } finally {
      this.starting = false;
      const next = this.queuedStart;
      this.queuedStart = null;
      if (next && !this.host.isClosed()) await this.start(next.projectId);
    }
  }

  private async runStart(projectId: string | undefined): Promise<void> {
    const { book, health, capture, registration } = this.parts;
    const f = projectId ?? book.get().selectedProjectId;
    if (!f) return;
    const current = book.active();
    if (current) {
      // Already tracking that project, unless that session is being stopped right now.
      if (current.projectId === f && this.stopping?.id !== current.id) return;
      await this.stopActive();
      // A newer start or a stop arrived while the previous session stopped: this one gives way.
      if (this.host.isClosed() || this.queuedStart || this.startCancelled) return;
    }
    book.set({ errorText: null, selectedProjectId: f });
    const project = book.get().projects.find((p) => p.id === f);
    let task: string | null;
    if (projectId !== undefined) {
      task = project?.tasks?.find((t) => t && t.status !== 'done')?.id ?? null;
    } else {
      task = book.get().selectedTaskId;
    }
    if (!task) task = null;

    const id = newSessionId();
    const startedAt = isoTime();
    const name = project?.name || 'project';
    const session: Session = {
      id,
      projectId: f,
      taskId: task,
      startedAt,
      endedAt: null,
      project: {
        id: f,
        name: project?.name || 'Project',
        clientTag: project?.clientTag ?? null,
      },
    };
    this.host.showToast(`Tracking ${name}`);
    this.host.notify(`Started timer for project ${name}`, 'timer');
    health.store.set({ shotCount: 0 });
    this.enter(session);
    await capture.begin(id, 0, false);
    void registration.register(id, f, task, startedAt);
  }

  /** Makes `session` the active one with a fresh display; clears what belonged to another. */
  enter(session: Session, extra: Partial<SessionState> = {}): void {
    const { book, clock, away } = this.parts;
    clock.reset();
    away.reset();
    book.set({ activeSession: session, ...extra });
    clock.takeReading();
  }

  /** Takes up `running`, a session of this member's that the service reports running. */
  async resume(running: Session): Promise<void> {
    const extra: Partial<SessionState> = { selectedProjectId: running.projectId };
    if (running.taskId) extra.selectedTaskId = running.taskId;
    this.enter(running, extra);
    this.parts.heartbeat.start(running.id);
    await this.parts.capture.begin(running.id, secondsSinceStart(running), true);
  }

  /**
   * The member's stop: it is their latest word, so a start still waiting its turn is dropped and
   * a start that is stopping the previous session goes no further.
   */
  stop(): Promise<void> {
    this.queuedStart = null;
    if (this.starting) this.startCancelled = true;
    return this.stopActive();
  }

  /** Stops the active session: capture first, then the service. Resolves when carried out. */
  stopActive(): Promise<void> {
    const s = this.parts.book.active();
    if (!s || this.host.isClosed()) return Promise.resolve();
    // A second stop of the same session (tray and button together) waits for the first.
    if (this.stopping?.id === s.id) return this.stopping.done;
    const done = this.runStop(s).finally(() => {
      if (this.stopping?.id === s.id) this.stopping = null;
    });
    this.stopping = { id: s.id, done };
    return done;
  }

  private async runStop(s: Session): Promise<void> {
    const { book, clock, away, registration, heartbeat } = this.parts;
    book.markStopped(s.id, false);
    registration.cancel();
    try {
      await invoke('end_capture');
    } catch (failure) {
      // The timer stops all the same: the capture ends with the process at the latest.
      console.error('[capture] end_capture failed:', failure);
    }
    // The token was refused meanwhile: that flow has recorded the stop.
    if (this.host.isClosed()) return;
    void invoke('set_tracking_indicator', { active: false }).catch(() => {});
    heartbeat.stop();
    const localSessions = addLocalSession({ ...s, endedAt: isoTime() });
    clock.reset();
    away.store.set({ awaySpans: [] });
    book.set({ localSessions, activeSession: null });
    this.host.showToast('■ Stopped');
    this.host.notify(`Stopped timer for project ${projectName(s)}`, 'timer');
    api.stopSession(s.id, { endReason: 'stopped' }).catch((failure: unknown) => {
      // A stop that did not reach the service is sent again at the next refresh, and the
      // session is not resumed after a restart meanwhile.
      if (alreadyStopped(failure)) return;
      book.markStopped(s.id, true);
      addPendingStop(s.id);
    });
    void this.host.refreshMain();
  }

  /** The service runs a session of the member's on another device: this one stops. */
  async stopForAnotherDevice(): Promise<void> {
    this.parts.book.set({ errorText: TEXT.anotherDeviceError });
    this.host.notify(TEXT.anotherDeviceNotice);
    await this.stopActive();
  }

  /**
   * Records a stop without ending capture or telling the service (the close flow does both its
   * own way). The ids are stored as well: the process is about to end, and a stop request cut off
   * by the exit must not let the session be resumed at the next start.
   */
  markStoppedLocally(s: Session | null): void {
    if (!s) return;
    const { book, registration, heartbeat } = this.parts;
    book.markStopped(s.id, true);
    addPendingStop(s.id);
    registration.cancel();
    heartbeat.stop();
    const localSessions = addLocalSession({ ...s, endedAt: isoTime() });
    book.set({ localSessions });
    void invoke('set_tracking_indicator', { active: false }).catch(() => {});
  }

  /**
   * The service refused the token: the frame closes, so the active session ends here, its capture
   * with it, and its stop is sent at the next sign-in.
   */
  endOnRefusal(): void {
    const s = this.parts.book.active();
    if (!s) return;
    this.parts.book.markStopped(s.id, true);
    addPendingStop(s.id);
    addLocalSession({ ...s, endedAt: isoTime() });
    void invoke('end_capture').catch((failure: unknown) => {
      console.error('[capture] end_capture failed:', failure);
    });
    void invoke('set_tracking_indicator', { active: false }).catch(() => {});
  }

  async decideUnfinished(keep: boolean): Promise<void> {
    const { book } = this.parts;
    const u = book.get().unfinishedSession;
    if (!u) return;
    book.set({ unfinishedSession: null });
    book.markStopped(u.id, true);
    this.decidingUnfinished++;
    try {
      await api.stopSession(u.id, { endReason: 'abrupt_exit', discard: !keep });
      this.host.showToast(keep ? 'Unfinished session kept' : 'Unfinished session discarded');
    } catch (failure) {
      if (alreadyStopped(failure)) {
        this.host.showToast(keep ? 'Unfinished session kept' : 'Unfinished session discarded');
      } else {
        // The retry pass sends a plain abrupt exit, which keeps the session's time: right for
        // "Keep it", so only that decision is queued again.
        if (keep) addPendingStop(u.id);
        this.host.showToast("We'll finish tidying that up when you're back online");
      }
    } finally {
      this.decidingUnfinished--;
    }
    void this.host.refreshMain();
  }
}
