/**
 * The main frame's session logic: refresh from the service, start, stop and resume of work
 * sessions with the core's capture, registration with retries, heartbeat, the elapsed display,
 * the away and sleep flow, capture health, notes, reminders and notifications, the sync state and
 * the close flow.
 *
 * One controller lives as long as the signed-in frame. Every handler it registers (core events,
 * tray items, window events) reads the current state, and everything it starts ends in `close`.
 * Races between overlapping operations are settled by session identity: an outcome only acts
 * while the session it belongs to is still the active one.
 */
import { invoke, invokeShell, listen } from '../bridge/bridge';
import { WINDOW_EVENTS, type EventName, type EventPayloads } from '../bridge/names';
import { NOTIFICATION_TITLE, SERVICE_BASE_URL } from '../config';
import { messageOr } from '../lib/errors';
import { formatTime, isoTime } from '../lib/format';
import { parseTime, weekStart } from '../lib/sessions';
import * as api from '../service/api';
import { ApiError } from '../service/client';
import { currentAppVersion, newSessionId, notifyDesktop, pushSyncAuth } from '../service/desktop';
import type { Project, Session } from '../service/types';
import {
  addPendingStop,
  addStoppedId,
  readPendingStops,
  readStoppedIds,
  writePendingStops,
} from '../state/idLists';
import { addLocalSession, readLocalSessions, setLocalSessionsOwner } from '../state/localSessions';
import {
  readOrgSettings,
  readReminders,
  storeOrgSettings,
  storeReminders,
  storeRole,
  type Reminders,
} from '../state/settings';
import { isRecord } from '../state/storage';
import { readToken, storeToken } from '../state/token';
import { checkForUpdate, installUpdateNow, offerUpdate } from '../updates/updates';
import { NOT_TRACKING_CHECK_MS, notTrackingDue } from './schedule';
import { SYNC_BACK_TEXT, SYNC_PROBLEM_TEXT, syncProblem, type SyncState } from './syncStatus';
import type { AwaySpan } from './totals';

export const HEARTBEAT_MS = 60_000;
export const REGISTRATION_RETRY_MS = 20_000;
export const ELAPSED_STEP_MS = 1000;
export const RERENDER_MS = 60_000;
export const TOAST_MS = 2600;
export const FLUSH_WAIT_MS = 25_000;
export const DESTROY_WAIT_MS = 5000;
export const DEFAULT_DAY_TARGET = 28_800;
export const DEFAULT_WEEK_TARGET = 144_000;

export const TEXT = {
  monitoringFailed:
    "Monitoring didn't start — your time is counting, but no screenshots or activity are being recorded.",
  anotherDeviceError: 'A session is already running on another device. Stop it there first.',
  anotherDeviceNotice: 'A session is already running on another device — stop it there first.',
  hookFailed:
    'Activity tracking stopped responding — your time still counts, but activity will read 0%.',
  shotsFailed: "Screenshots couldn't be captured on this screen — time and activity still record.",
  notTracking: "You're not tracking time right now.",
  latest: "You're on the latest version.",
  checkFailed: "Couldn't check for updates. Check your connection.",
} as const;

export interface IdleEnded {
  minutes: number;
  fromISO: string;
  toISO: string;
  deductedSecs?: number;
}

export interface Closing {
  capturing: boolean;
  pending: number;
}

export interface Toast {
  text: string;
  /** Changes with every toast, so that a repeated text starts its animation again. */
  serial: number;
}

export interface TimerState {
  projects: Project[];
  serviceWeek: Session[];
  localSessions: Session[];
  activeSession: Session | null;
  selectedProjectId: string | null;
  selectedTaskId: string | null;
  elapsed: number;
  dayTarget: number;
  weekTarget: number;
  awaySpans: AwaySpan[];
  pendingAway: IdleEnded | null;
  sleepGapMinutes: number | null;
  idleMinutes: number | null;
  unfinishedSession: Session | null;
  inputHookOk: boolean;
  shotsOk: boolean;
  shotsReason: string | null;
  monitoringFailed: boolean;
  shotCount: number;
  reminders: Reminders;
  errorText: string | null;
  lastUpdated: string | null;
  toast: Toast | null;
  noteOpen: boolean;
  checkingUpdates: boolean;
  sync: SyncState | null;
  closing: Closing | null;
  flushRemaining: number | null;
  /** Moves on every minute so that figures depending on the current time are drawn again. */
  minute: number;
}

function initialState(): TimerState {
  return {
    projects: [],
    serviceWeek: [],
    localSessions: readLocalSessions(),
    activeSession: null,
    selectedProjectId: null,
    selectedTaskId: null,
    elapsed: 0,
    dayTarget: DEFAULT_DAY_TARGET,
    weekTarget: DEFAULT_WEEK_TARGET,
    awaySpans: [],
    pendingAway: null,
    sleepGapMinutes: null,
    idleMinutes: null,
    unfinishedSession: null,
    inputHookOk: true,
    shotsOk: true,
    shotsReason: null,
    monitoringFailed: false,
    shotCount: 0,
    reminders: readReminders(),
    errorText: null,
    lastUpdated: null,
    toast: null,
    noteOpen: false,
    checkingUpdates: false,
    sync: null,
    closing: null,
    flushRemaining: null,
    minute: 0,
  };
}

const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** The monotonic clock in milliseconds; it does not jump when the wall clock is set. */
const monotonic = () => performance.now();

/** Resolves with `promise`, or rejects with `Error(reason)` after `ms`. */
function withLimit<T>(promise: Promise<T>, ms: number, reason: string): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(reason)), ms);
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

function projectName(session: Session | null | undefined): string {
  const name = session?.project?.name;
  return typeof name === 'string' && name !== '' ? name : 'project';
}

/** A stop that the service answers 404 or 409 has nothing left to do: it is gone or stopped. */
function alreadyStopped(failure: unknown): boolean {
  return failure instanceof ApiError && (failure.status === 404 || failure.status === 409);
}

function isSession(value: unknown): value is Session {
  return isRecord(value) && typeof value.id === 'string' && value.id !== '';
}

function isProject(value: unknown): value is Project {
  return isRecord(value) && typeof value.id === 'string' && typeof value.name === 'string';
}

export class TimerController {
  private state: TimerState = initialState();
  private readonly subscribers = new Set<() => void>();
  private closed = false;
  private readonly cleanups: (() => void)[] = [];

  /** Session ids stopped on this device: never resumed. */
  private readonly stoppedIds = new Set<string>(readStoppedIds());
  private deviceId: string | undefined;
  private anchor: { secs: number; at: number } | null = null;
  private heartbeat: ReturnType<typeof setInterval> | undefined;
  private registrationRetry: ReturnType<typeof setTimeout> | undefined;
  private toastTimer: ReturnType<typeof setTimeout> | undefined;
  private notified = { hook: false, shots: false, sync: false };
  private lastNotTrackingReminder: number | null = null;
  private refreshSerial = 0;
  private refreshErrorText: string | null = null;
  private pendingStopsRunning = false;
  private starting = false;
  /** The latest start asked for while another start was under way; it runs when that ends. */
  private queuedStart: { projectId?: string } | null = null;
  /** A stop asked for while a start was stopping the previous session: that start gives way. */
  private startCancelled = false;
  private stopping: { id: string; done: Promise<void> } | null = null;
  private quitting = false;

  // ---- state ------------------------------------------------------------------------------

  getState(): TimerState {
    return this.state;
  }

  subscribe(subscriber: () => void): () => void {
    this.subscribers.add(subscriber);
    return () => this.subscribers.delete(subscriber);
  }

  /**
   * Replaces part of the state and redraws. `quiet` changes (the clock moving on) are kept but
   * not drawn while the page is hidden (window minimised); it is drawn again when it shows.
   */
  private set(change: Partial<TimerState>, quiet = false): void {
    if (this.closed) return;
    this.state = { ...this.state, ...change };
    if (quiet && document.visibilityState === 'hidden') return;
    for (const subscriber of [...this.subscribers]) subscriber();
  }

  private notify(body: string, reminder?: keyof Reminders): void {
    if (reminder && !this.state.reminders[reminder]) return;
    void notifyDesktop(NOTIFICATION_TITLE, body);
  }

  /** Whether `id` is the session being tracked and has not been stopped locally. */
  private isCurrent(id: string): boolean {
    return this.state.activeSession?.id === id && !this.stoppedIds.has(id);
  }

  // ---- life ---------------------------------------------------------------------------------

  /** Subscribes to everything and loads the frame; called once when the main frame opens. */
  open(): void {
    const on = <E extends EventName>(event: E, handler: (payload: EventPayloads[E]) => void) =>
      this.cleanups.push(listen(event, (payload) => !this.closed && handler(payload)));
    const onWindow = (target: EventTarget, event: string, handler: () => void) => {
      target.addEventListener(event, handler);
      this.cleanups.push(() => target.removeEventListener(event, handler));
    };

    onWindow(window, WINDOW_EVENTS.unauthorized, () => this.onUnauthorized());
    on('kelv:tick', (p) => this.onTick(p));
    on('kelv:capture-health', (p) => this.onCaptureHealth(p));
    on('kelv:shot-captured', () => this.onShotCaptured());
    on('kelv:resumed', (p) => this.onResumed(p));
    on('kelv:idle', (p) => this.onIdle(p));
    on('kelv:idle-ended', (p) => this.onIdleEnded(p));
    on('kelv:sync-state', (p) => this.onSyncState(p));
    on('kelv:flush-progress', (p) => this.onFlushProgress(p));
    on('app-closing', (p) => this.onAppClosing(p));
    on('tray:start', () => void this.startSession());
    on('tray:stop', () => void this.stopSession());
    on('tray:note', () => this.onTrayNote());
    on('tray:updates', () => void this.trayUpdates());
    onWindow(window, 'focus', () => this.takeReading());
    onWindow(document, 'visibilitychange', () => {
      // Shown again: draw what was kept quiet while hidden.
      if (document.visibilityState !== 'hidden') this.set({});
      this.takeReading();
    });

    const ticker = setInterval(() => this.advanceElapsed(), ELAPSED_STEP_MS);
    const rerender = setInterval(
      () => this.set({ minute: this.state.minute + 1 }, true),
      RERENDER_MS,
    );
    const reminder = setInterval(() => this.checkNotTracking(), NOT_TRACKING_CHECK_MS);
    this.cleanups.push(
      () => clearInterval(ticker),
      () => clearInterval(rerender),
      () => clearInterval(reminder),
    );

    invoke('capture_health').then(
      (ok) => typeof ok === 'boolean' && this.set({ inputHookOk: ok }),
      () => {
        // Unknown: the hook counts as working until an event says otherwise.
      },
    );
    invoke('get_device_id').then(
      (id) => {
        if (typeof id === 'string' && id !== '') this.deviceId = id;
      },
      () => {
        // Sessions are registered without a device id.
      },
    );
    void this.refreshMain();
  }

  /** Ends every timer and subscription; the frame is gone. */
  close(): void {
    if (this.closed) return;
    this.closed = true;
    for (const cleanup of this.cleanups.splice(0)) cleanup();
    this.stopHeartbeat();
    this.cancelRegistrationRetry();
    clearTimeout(this.toastTimer);
    this.subscribers.clear();
  }

  // ---- refresh ------------------------------------------------------------------------------

  async refreshMain(): Promise<void> {
    const serial = ++this.refreshSerial;
    // Only the latest refresh applies its answer; an older one answered late would bring back
    // what a newer one already replaced.
    const stale = () => this.closed || serial !== this.refreshSerial;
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

      const change: Partial<TimerState> = {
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
      if (!this.state.selectedProjectId) {
        const first = projectList.find((p) => !p.archivedAt);
        if (first) change.selectedProjectId = first.id;
      }
      // This refresh succeeded, so its own earlier failure no longer applies.
      if (this.refreshErrorText !== null && this.state.errorText === this.refreshErrorText) {
        change.errorText = null;
      }
      this.refreshErrorText = null;

      const open = sessionList
        .filter((s) => !s.endedAt && !this.stoppedIds.has(s.id))
        .sort((a, b) => parseTime(b.startedAt) - parseTime(a.startedAt));
      const running = open.find((s) => !s.abandoned) ?? null;
      const abandoned = open.find((s) => Boolean(s.abandoned)) ?? null;
      const idle = !this.state.activeSession && !this.starting;
      change.unfinishedSession = idle && !running ? abandoned : null;
      this.set(change);

      if (running && idle) await this.resume(running);
    } catch (failure) {
      if (stale()) return;
      const text = messageOr(failure, 'Failed to load');
      this.refreshErrorText = text;
      this.set({ errorText: text });
    }
  }

  private async loadOrgSettings(): Promise<void> {
    try {
      const settings = await api.getOrgSettings();
      if (isRecord(settings) && !this.closed) storeOrgSettings(settings);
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
        if (this.closed) break;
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

  // ---- sessions -----------------------------------------------------------------------------

  /** Makes `session` the active one with a fresh display; clears what belonged to another. */
  private enterSession(session: Session, extra: Partial<TimerState> = {}): void {
    this.anchor = null;
    this.set({
      activeSession: session,
      elapsed: 0,
      awaySpans: [],
      pendingAway: null,
      sleepGapMinutes: null,
      idleMinutes: null,
      ...extra,
    });
    this.takeReading();
  }

  private captureArgs(sessionId: string, baseElapsedSecs: number) {
    const org = readOrgSettings();
    return {
      token: readToken() ?? '',
      backend: SERVICE_BASE_URL,
      sessionId,
      screenshotsPerBlock: org.perBlock,
      blur: org.blur,
      idleMinutes: org.idleMinutes,
      baseElapsedSecs,
    };
  }

  private async beginCapture(sessionId: string, baseElapsedSecs: number, resume: boolean) {
    try {
      await invoke('begin_capture', this.captureArgs(sessionId, baseElapsedSecs));
      if (!this.isCurrent(sessionId)) return;
      this.set({ monitoringFailed: false });
      void invoke('set_tracking_indicator', { active: true }).catch(() => {});
    } catch (failure) {
      console.error(
        resume ? '[capture] begin_capture failed on resume:' : '[capture] begin_capture failed:',
        failure,
      );
      if (!this.isCurrent(sessionId)) return;
      this.set({ monitoringFailed: true });
      this.notify(TEXT.monitoringFailed);
      // Without a capture the core sends no ticks and its elapsed figure stays 0, so the clock
      // would stand still while the session runs on the service. Count from the session's start
      // on the page's own clock until the core reports again.
      if (!this.anchor) this.anchorFromStart(this.state.activeSession);
    }
  }

  private async resume(running: Session): Promise<void> {
    const extra: Partial<TimerState> = { selectedProjectId: running.projectId };
    if (running.taskId) extra.selectedTaskId = running.taskId;
    this.enterSession(running, extra);
    this.startHeartbeat(running.id);
    const since = Math.floor((Date.now() - parseTime(running.startedAt)) / 1000);
    await this.beginCapture(running.id, Number.isFinite(since) ? Math.max(0, since) : 0, true);
  }

  /**
   * Starts tracking project `projectId`, or the selected project when none is given. A start asked
   * for while another start (or its stop of the previous session) is under way is not dropped: the
   * latest such request runs once the current one ends, so the member's last click wins.
   */
  async startSession(projectId?: string): Promise<void> {
    if (this.closed) return;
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
      if (next && !this.closed) await this.startSession(next.projectId);
    }
  }

  private async runStart(projectId: string | undefined): Promise<void> {
    const f = projectId ?? this.state.selectedProjectId;
    if (!f) return;
    const current = this.state.activeSession;
    if (current) {
      // Already tracking that project, unless that session is being stopped right now.
      if (current.projectId === f && this.stopping?.id !== current.id) return;
      await this.stopActive();
      // A newer start or a stop arrived while the previous session stopped: this one gives way.
      if (this.closed || this.queuedStart || this.startCancelled) return;
    }
    this.set({ errorText: null, selectedProjectId: f });
    const project = this.state.projects.find((p) => p.id === f);
    let task: string | null;
    if (projectId !== undefined) {
      task = project?.tasks?.find((t) => t && t.status !== 'done')?.id ?? null;
    } else {
      task = this.state.selectedTaskId;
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
    this.showToast(`Tracking ${name}`);
    this.notify(`Started timer for project ${name}`, 'timer');
    this.enterSession(session, { shotCount: 0 });
    await this.beginCapture(id, 0, false);
    void this.registerSession(id, f, task, startedAt);
  }

  private cancelRegistrationRetry(): void {
    clearTimeout(this.registrationRetry);
    this.registrationRetry = undefined;
  }

  /** Registers a session on the service; retried every 20 s while it stays active. */
  async registerSession(
    id: string,
    projectId: string,
    taskId: string | null,
    startedAt: string,
  ): Promise<void> {
    this.cancelRegistrationRetry();
    if (this.closed) return;
    try {
      await api.startSession({
        id,
        startedAt,
        projectId,
        taskId: taskId ?? undefined,
        deviceId: this.deviceId,
        appVersion: await currentAppVersion(),
      });
      if (this.closed) return;
      if (this.isCurrent(id)) {
        this.startHeartbeat(id);
      } else {
        // Stopped while the registration was under way: the service hears of the stop now.
        void api.stopSession(id, { endReason: 'stopped' }).catch(() => {});
      }
      void this.loadOrgSettings();
    } catch (failure) {
      if (this.closed || !this.isCurrent(id)) return;
      if (/another device/i.test(messageOr(failure, ''))) {
        this.set({ errorText: TEXT.anotherDeviceError });
        this.notify(TEXT.anotherDeviceNotice);
        await this.stopActive();
        return;
      }
      this.registrationRetry = setTimeout(() => {
        this.registrationRetry = undefined;
        if (this.isCurrent(id)) void this.registerSession(id, projectId, taskId, startedAt);
      }, REGISTRATION_RETRY_MS);
    }
  }

  private startHeartbeat(id: string): void {
    this.stopHeartbeat();
    this.heartbeat = setInterval(() => {
      void api.heartbeat(id).catch(() => {});
    }, HEARTBEAT_MS);
  }

  private stopHeartbeat(): void {
    clearInterval(this.heartbeat);
    this.heartbeat = undefined;
  }

  /**
   * The member's stop: it is their latest word, so a start still waiting its turn is dropped and
   * a start that is stopping the previous session goes no further.
   */
  stopSession(): Promise<void> {
    this.queuedStart = null;
    if (this.starting) this.startCancelled = true;
    return this.stopActive();
  }

  /** Stops the active session: capture first, then the service. Resolves when carried out. */
  private stopActive(): Promise<void> {
    const s = this.state.activeSession;
    if (!s || this.closed) return Promise.resolve();
    // A second stop of the same session (tray and button together) waits for the first.
    if (this.stopping?.id === s.id) return this.stopping.done;
    const done = this.runStop(s).finally(() => {
      if (this.stopping?.id === s.id) this.stopping = null;
    });
    this.stopping = { id: s.id, done };
    return done;
  }

  private async runStop(s: Session): Promise<void> {
    this.stoppedIds.add(s.id);
    this.cancelRegistrationRetry();
    try {
      await invoke('end_capture');
    } catch {
      // The capture ends with the process at the latest.
    }
    // The token was refused meanwhile: that flow has recorded the stop.
    if (this.closed) return;
    void invoke('set_tracking_indicator', { active: false }).catch(() => {});
    this.stopHeartbeat();
    const localSessions = addLocalSession({ ...s, endedAt: isoTime() });
    this.anchor = null;
    this.set({ localSessions, activeSession: null, elapsed: 0, awaySpans: [] });
    this.showToast('■ Stopped');
    this.notify(`Stopped timer for project ${projectName(s)}`, 'timer');
    api.stopSession(s.id, { endReason: 'stopped' }).catch((failure: unknown) => {
      // A stop that did not reach the service is sent again at the next refresh, and the
      // session is not resumed after a restart meanwhile.
      if (alreadyStopped(failure)) return;
      addStoppedId(s.id);
      addPendingStop(s.id);
    });
    void this.refreshMain();
  }

  /**
   * Records a stop without ending capture or telling the service (the close flow does both its
   * own way). The ids are stored as well: the process is about to end, and a stop request cut off
   * by the exit must not let the session be resumed at the next start.
   */
  markStoppedLocally(s: Session | null): void {
    if (!s) return;
    this.stoppedIds.add(s.id);
    addStoppedId(s.id);
    addPendingStop(s.id);
    this.cancelRegistrationRetry();
    this.stopHeartbeat();
    const localSessions = addLocalSession({ ...s, endedAt: isoTime() });
    this.set({ localSessions });
    void invoke('set_tracking_indicator', { active: false }).catch(() => {});
  }

  private onUnauthorized(): void {
    const s = this.state.activeSession;
    if (s) {
      this.stoppedIds.add(s.id);
      addStoppedId(s.id);
      addPendingStop(s.id);
      addLocalSession({ ...s, endedAt: isoTime() });
      void invoke('end_capture').catch(() => {});
      void invoke('set_tracking_indicator', { active: false }).catch(() => {});
    }
    // The frame closes now (the root shows the sign-in screen); nothing of it may run on.
    this.close();
  }

  // ---- elapsed ------------------------------------------------------------------------------

  private setAnchor(secs: number): void {
    this.anchor = { secs, at: monotonic() };
    this.set({ elapsed: secs }, true);
  }

  /** Asks the core for the elapsed seconds of the active session. */
  private takeReading(): void {
    const s = this.state.activeSession;
    if (!s || this.closed) return;
    invoke('get_elapsed').then(
      (secs) => {
        if (this.state.activeSession?.id === s.id && isNumber(secs) && secs > 0) {
          this.setAnchor(secs);
        }
      },
      () => {
        if (this.state.activeSession?.id === s.id) this.anchorFromStart(s);
      },
    );
  }

  /** Anchors the clock on the wall-clock seconds since `s` started (never below 0). */
  private anchorFromStart(s: Session | null): void {
    if (!s) return;
    const since = (Date.now() - parseTime(s.startedAt)) / 1000;
    this.setAnchor(Number.isFinite(since) ? Math.max(0, Math.floor(since)) : 0);
  }

  private advanceElapsed(): void {
    if (!this.anchor || !this.state.activeSession) return;
    this.set({ elapsed: this.anchor.secs + (monotonic() - this.anchor.at) / 1000 }, true);
  }

  private onTick(p: EventPayloads['kelv:tick']): void {
    if (!this.state.activeSession || !isRecord(p) || !isNumber(p.elapsedSecs)) return;
    if (p.elapsedSecs > 0) this.setAnchor(p.elapsedSecs);
  }

  // ---- capture events -----------------------------------------------------------------------

  private onCaptureHealth(p: EventPayloads['kelv:capture-health']): void {
    if (!isRecord(p)) return;
    if (typeof p.inputHook === 'boolean') {
      this.set({ inputHookOk: p.inputHook });
      if (!p.inputHook && !this.notified.hook) this.notify(TEXT.hookFailed);
      this.notified.hook = !p.inputHook;
    }
    if (typeof p.screenshots === 'boolean') {
      if (p.screenshots) {
        this.set({ shotsOk: true, shotsReason: null });
      } else if (!this.notified.shots) {
        const reason =
          typeof p.screenshotsReason === 'string' && p.screenshotsReason !== ''
            ? p.screenshotsReason
            : null;
        this.set({ shotsOk: false, shotsReason: reason });
        this.notify(reason ?? TEXT.shotsFailed);
      } else {
        this.set({ shotsOk: false });
      }
      this.notified.shots = !p.screenshots;
    }
  }

  private onShotCaptured(): void {
    this.set({ shotCount: this.state.shotCount + 1 });
    this.showToast('Screenshot captured');
    this.notify('Screenshot taken', 'screenshots');
  }

  private onResumed(p: EventPayloads['kelv:resumed']): void {
    if (!isRecord(p) || !isNumber(p.gapSecs)) return;
    const n = Math.round(p.gapSecs / 60);
    this.set({ sleepGapMinutes: n });
    this.notify(`Your computer was asleep for ~${n} min — still tracking.`, 'idle');
  }

  private onIdle(p: EventPayloads['kelv:idle']): void {
    if (!isRecord(p) || !isNumber(p.minutes)) return;
    this.set({ idleMinutes: p.minutes });
    this.notify(`You've been idle for ~${p.minutes} min while tracking.`, 'idle');
  }

  private onIdleEnded(p: EventPayloads['kelv:idle-ended']): void {
    this.set({ idleMinutes: null });
    if (!isRecord(p) || !isNumber(p.minutes) || p.minutes < 1) return;
    if (typeof p.fromISO !== 'string' || typeof p.toISO !== 'string') return;
    const payload: IdleEnded = { minutes: p.minutes, fromISO: p.fromISO, toISO: p.toISO };
    if (isNumber(p.deductedSecs)) payload.deductedSecs = p.deductedSecs;
    const from = parseTime(p.fromISO);
    const to = parseTime(p.toISO);
    const change: Partial<TimerState> = { pendingAway: payload };
    if (
      Number.isFinite(from) &&
      Number.isFinite(to) &&
      !this.state.awaySpans.some((span) => span.from === from && span.to === to)
    ) {
      const secs = payload.deductedSecs ?? (to - from) / 1000;
      change.awaySpans = [...this.state.awaySpans, { from, to, secs }];
    }
    this.set(change);
    const s = this.state.activeSession;
    if (s) {
      // The service leaves the span out until the member decides otherwise.
      void api.discardIdle({ sessionId: s.id, fromISO: p.fromISO, toISO: p.toISO }).catch(() => {});
    }
    this.notify(`You were away for ~${p.minutes} min — keep or discard that time?`, 'idle');
    void bringWindowForward(false);
  }

  /** "Add it back" (`discard` false) or "Leave it out" (`discard` true). */
  async decideAway(discard: boolean): Promise<void> {
    const pending = this.state.pendingAway;
    if (!pending) return;
    this.set({ pendingAway: null, sleepGapMinutes: null });
    const s = this.state.activeSession;
    if (!s) return;
    const span = { sessionId: s.id, fromISO: pending.fromISO, toISO: pending.toISO };
    try {
      if (discard) {
        await api.discardIdle(span);
        this.notify(`Discarded ~${pending.minutes} min of idle time`, 'idle');
      } else {
        try {
          await invoke('keep_away_time', { secs: Math.floor(pending.deductedSecs ?? 0) });
        } catch {
          // The core's elapsed value stays lower; the service still counts the span.
        }
        const from = parseTime(pending.fromISO);
        const to = parseTime(pending.toISO);
        this.set({
          awaySpans: this.state.awaySpans.filter((a) => !(a.from === from && a.to === to)),
        });
        await api.keepIdle(span);
        this.notify(`Kept ~${pending.minutes} min of away time`, 'idle');
      }
      void this.refreshMain();
    } catch {
      // The decision ends here; the service keeps what it had.
    }
  }

  /** "Keep tracking" on the sleep notice. */
  dismissSleep(): void {
    this.set({ sleepGapMinutes: null });
  }

  /** "Stop" on the sleep notice. */
  stopAfterSleep(): Promise<void> {
    this.set({ sleepGapMinutes: null });
    return this.stopSession();
  }

  async decideUnfinished(keep: boolean): Promise<void> {
    const u = this.state.unfinishedSession;
    if (!u) return;
    this.set({ unfinishedSession: null });
    this.stoppedIds.add(u.id);
    addStoppedId(u.id);
    try {
      await api.stopSession(u.id, { endReason: 'abrupt_exit', discard: !keep });
      this.showToast(keep ? 'Unfinished session kept' : 'Unfinished session discarded');
    } catch (failure) {
      if (alreadyStopped(failure)) {
        this.showToast(keep ? 'Unfinished session kept' : 'Unfinished session discarded');
      } else {
        // The retry pass sends a plain abrupt exit, which keeps the session's time: right for
        // "Keep it", so only that decision is queued again.
        if (keep) addPendingStop(u.id);
        this.showToast("We'll finish tidying that up when you're back online");
      }
    }
    void this.refreshMain();
  }

  // ---- notes, toast, reminders --------------------------------------------------------------

  openNote(): void {
    if (this.state.activeSession) this.set({ noteOpen: true });
  }

  closeNote(): void {
    this.set({ noteOpen: false });
  }

  private onTrayNote(): void {
    if (!this.state.activeSession) return;
    this.openNote();
    // The tray works with the window hidden; the dialog is of no use unseen.
    void bringWindowForward(true);
  }

  async saveNote(text: string): Promise<void> {
    this.set({ noteOpen: false });
    const s = this.state.activeSession;
    const body = text.trim();
    if (!s || body === '') return;
    try {
      await api.addNote(s.id, body);
      void this.refreshMain();
    } catch (failure) {
      this.set({ errorText: messageOr(failure, 'Could not save note') });
    }
  }

  showToast(text: string): void {
    clearTimeout(this.toastTimer);
    this.set({ toast: { text, serial: (this.state.toast?.serial ?? 0) + 1 } });
    this.toastTimer = setTimeout(() => this.set({ toast: null }), TOAST_MS);
  }

  setReminder(key: keyof Reminders, on: boolean): void {
    this.set({ reminders: storeReminders({ [key]: on }) });
  }

  private checkNotTracking(): void {
    if (!this.state.reminders.notTracking || this.state.activeSession) return;
    const now = Date.now();
    if (!notTrackingDue(now, this.lastNotTrackingReminder)) return;
    this.lastNotTrackingReminder = now;
    this.notify(TEXT.notTracking);
  }

  // ---- sync, updates, closing ---------------------------------------------------------------

  private onSyncState(p: EventPayloads['kelv:sync-state']): void {
    if (!isRecord(p)) return;
    const sync: SyncState = {
      pending: isNumber(p.pending) ? p.pending : 0,
      lastSyncedAt: typeof p.lastSyncedAt === 'string' && p.lastSyncedAt ? p.lastSyncedAt : null,
      online: p.online !== false,
      lastError: typeof p.lastError === 'string' && p.lastError ? p.lastError : null,
    };
    this.set({ sync });
    const problem = syncProblem(sync);
    if (problem === this.notified.sync) return;
    this.notified.sync = problem;
    this.notify(problem ? SYNC_PROBLEM_TEXT : SYNC_BACK_TEXT, 'sync');
  }

  /** The footer's update button. */
  async checkUpdatesManually(): Promise<void> {
    if (this.state.checkingUpdates) return;
    this.set({ checkingUpdates: true, errorText: null });
    const result = await checkForUpdate(false);
    this.set({ checkingUpdates: false });
    if (this.closed) return;
    if (result.kind === 'available') offerUpdate(result.offer);
    else if (result.kind === 'current')
      this.showToast(`You're on the latest version (${result.version})`);
    else this.set({ errorText: TEXT.checkFailed });
  }

  private async trayUpdates(): Promise<void> {
    const result = await checkForUpdate(false);
    if (this.closed) return;
    if (result.kind === 'available') await installUpdateNow();
    else if (result.kind === 'current') this.set({ errorText: TEXT.latest });
    else this.set({ errorText: TEXT.checkFailed });
  }

  private onAppClosing(p: EventPayloads['app-closing']): void {
    if (!isRecord(p)) return;
    this.set({
      closing: { capturing: p.capturing === true, pending: isNumber(p.pending) ? p.pending : 0 },
    });
  }

  private onFlushProgress(p: EventPayloads['kelv:flush-progress']): void {
    // Only the flush of "Stop & sync" drives the progress view; a flush started elsewhere must
    // not open it.
    if (this.state.flushRemaining === null || !isRecord(p) || !isNumber(p.remaining)) return;
    this.set({ flushRemaining: p.remaining });
  }

  /** "Stop & sync": stop, upload what is queued (25 s at most), then exit. */
  async stopAndSync(): Promise<void> {
    if (this.quitting) return;
    this.quitting = true;
    const s = this.state.activeSession;
    this.markStoppedLocally(s);
    let remaining = 0;
    try {
      const count = await invoke('queue_count');
      if (isNumber(count)) remaining = count;
    } catch {
      // Shown as 0; the flush reports the real figure.
    }
    this.set({ flushRemaining: remaining });
    if (s) void api.stopSession(s.id, { endReason: 'stopped' }).catch(() => {});
    const flush = invoke('flush_now_async', {
      token: readToken() ?? '',
      backend: SERVICE_BASE_URL,
    });
    try {
      await withLimit(flush, FLUSH_WAIT_MS, 'upload timed out');
    } catch (failure) {
      // What is left stays queued for the next start.
      console.warn('[close] flush ended:', messageOr(failure, 'failed'));
    }
    await exitApplication();
  }

  /** "Quit anyway": stop, end capture and exit; the queue uploads at the next start. */
  async quitAnyway(): Promise<void> {
    if (this.quitting) return;
    this.quitting = true;
    const s = this.state.activeSession;
    this.markStoppedLocally(s);
    if (s) void api.stopSession(s.id, { endReason: 'stopped' }).catch(() => {});
    try {
      await invoke('end_capture');
    } catch {
      // The shell ends a running capture on exit anyway.
    }
    await exitApplication();
  }

  /** "Cancel": the window stays; the next close asks again. */
  cancelClose(): void {
    if (this.quitting) return;
    void invoke('cancel_close').catch(() => {});
    this.set({ closing: null, flushRemaining: null });
  }
}

/** Shows, restores and focuses the window unless it has the focus already (or `always`). */
async function bringWindowForward(always: boolean): Promise<void> {
  if (!always) {
    let focused: boolean;
    try {
      focused = (await invokeShell('window.is_focused')) === true;
    } catch {
      focused = document.hasFocus();
    }
    if (focused) return;
  }
  for (const step of ['window.show', 'window.unminimize', 'window.set_focus'] as const) {
    try {
      await invokeShell(step);
    } catch {
      // The member can still bring the window up from the tray.
    }
  }
}

/** Destroys the window (5 s at most), else ends the process directly. */
export async function exitApplication(): Promise<void> {
  try {
    await withLimit(invokeShell('window.destroy'), DESTROY_WAIT_MS, 'destroy timed out');
  } catch (failure) {
    console.warn('[close] window not destroyed:', messageOr(failure, 'failed'), '— exiting');
    try {
      await invokeShell('process.exit', { code: 0 });
    } catch {
      // Nothing more can be done from the page.
    }
  }
}
