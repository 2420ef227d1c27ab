/**
 * The main frame's work sessions: refresh from the service, start, stop and resume with the core's
 * capture, registration with retries, the heartbeat, an unfinished session and a refused token.
 *
 * The controller composes the timer's other parts, each with a store of its own: the elapsed clock,
 * away and sleep, capture health and notices, notes and reminders, and the close flow. A component
 * reads only the stores it shows, so the clock's second draws again only what shows time.
 *
 * One controller lives as long as the signed-in frame. Every handler it registers (core events,
 * tray items, window events) reads the current state, and everything it starts ends in `close`.
 * Races between overlapping operations are settled by session identity: an outcome only acts
 * while the session it belongs to is still the active one.
 */
import { invoke, listen } from '../bridge/bridge';
import { WINDOW_EVENTS, type EventName, type EventPayloads } from '../bridge/names';
import { SERVICE_BASE_URL } from '../config';
import { messageOr } from '../lib/errors';
import { formatTime, isoTime } from '../lib/format';
import { parseTime, weekStart } from '../lib/sessions';
import * as api from '../service/api';
import { currentAppVersion, newSessionId, pushSyncAuth } from '../service/desktop';
import type { Project, Session } from '../service/types';
import {
  addPendingStop,
  addStoppedId,
  readPendingStops,
  readStoppedIds,
  writePendingStops,
} from '../state/idLists';
import { addLocalSession, readLocalSessions, setLocalSessionsOwner } from '../state/localSessions';
import { readOrgSettings, storeOrgSettings, storeRole, type Reminders } from '../state/settings';
import { isRecord } from '../state/storage';
import { readToken, storeToken } from '../state/token';
import {
  forgetUpdateScheduleForRest,
  keepUpdateScheduleForRest,
  updateWorkUnderWay,
} from '../updates/updates';
import { AwayFlow, type AwayState } from './away';
import { ElapsedClock, type ClockState } from './clock';
import { CloseFlow, type CloseState } from './closeFlow';
import {
  alreadyStopped,
  DEFAULT_DAY_TARGET,
  DEFAULT_WEEK_TARGET,
  HEARTBEAT_MS,
  isNumber,
  pageVisible,
  projectName,
  REGISTRATION_RETRY_MS,
  TEXT,
  type TimerHost,
} from './common';
import { CaptureHealth, type HealthState } from './health';
import { NotesAndReminders, type NotesState } from './notes';
import {
  dropRestRecord,
  forgetParticipants,
  heldShotsFor,
  isProject,
  isSession,
  keepParticipants,
  participantsCanRest,
  restRecordFrom,
  markRestWaiting,
  type RestAnswer,
  type RestRecord,
} from './rest';
import { NOT_TRACKING_CHECK_MS } from './schedule';
import { Store } from './store';

export * from './common';
export { exitApplication } from './closeFlow';

export interface SessionState {
  projects: Project[];
  serviceWeek: Session[];
  localSessions: Session[];
  activeSession: Session | null;
  selectedProjectId: string | null;
  selectedTaskId: string | null;
  dayTarget: number;
  weekTarget: number;
  unfinishedSession: Session | null;
  errorText: string | null;
  lastUpdated: string | null;
}

/** Everything the timer holds, as one snapshot (each part keeps its own share in its store). */
export type TimerState = SessionState &
  ClockState &
  AwayState &
  HealthState &
  NotesState &
  CloseState;

export class TimerController implements TimerHost {
  /** The session lifecycle's own state. */
  readonly session = new Store<SessionState>({
    projects: [],
    serviceWeek: [],
    localSessions: readLocalSessions(),
    activeSession: null,
    selectedProjectId: null,
    selectedTaskId: null,
    dayTarget: DEFAULT_DAY_TARGET,
    weekTarget: DEFAULT_WEEK_TARGET,
    unfinishedSession: null,
    errorText: null,
    lastUpdated: null,
  });
  readonly clock = new ElapsedClock(() => this.activeSession());
  readonly away = new AwayFlow(this);
  readonly health = new CaptureHealth(this);
  readonly notes = new NotesAndReminders(this);
  readonly closeFlow = new CloseFlow(
    () => this.activeSession(),
    (s) => this.markStoppedLocally(s),
  );

  private closed = false;
  private readonly cleanups: (() => void)[] = [];

  /** Session ids stopped on this device: never resumed. */
  private readonly stoppedIds = new Set<string>(readStoppedIds());
  private deviceId: string | undefined;
  private heartbeat: ReturnType<typeof setInterval> | undefined;
  /** The session the heartbeat runs for: it is registered on the service. */
  private heartbeatFor: string | null = null;
  private registrationRetry: ReturnType<typeof setTimeout> | undefined;
  private refreshSerial = 0;
  private refreshErrorText: string | null = null;
  private pendingStopsRunning = false;
  private starting = false;
  /** The latest start asked for while another start was under way; it runs when that ends. */
  private queuedStart: { projectId?: string } | null = null;
  /** A stop asked for while a start was stopping the previous session: that start gives way. */
  private startCancelled = false;
  private stopping: { id: string; done: Promise<void> } | null = null;
  /** `begin_capture` calls and unfinished-session decisions on their way. */
  private beginning = 0;
  private decidingUnfinished = 0;

  // ---- state ------------------------------------------------------------------------------

  /** The stores of every part, for whoever needs to follow any change. */
  private stores() {
    return [
      this.session,
      this.clock.store,
      this.away.store,
      this.health.store,
      this.notes.store,
      this.closeFlow.store,
    ] as const;
  }

  /** One snapshot of everything the timer holds. */
  getState(): TimerState {
    return {
      ...this.session.get(),
      ...this.clock.store.get(),
      ...this.away.store.get(),
      ...this.health.store.get(),
      ...this.notes.store.get(),
      ...this.closeFlow.store.get(),
    };
  }

  /** Follows every change of every part (the clock's second included). */
  subscribe(subscriber: () => void): () => void {
    const stops = this.stores().map((store) => store.subscribe(subscriber));
    return () => stops.forEach((stop) => stop());
  }

  private set(change: Partial<SessionState>): void {
    if (this.closed) return;
    this.session.set(change);
  }

  isClosed(): boolean {
    return this.closed;
  }

  activeSession(): Session | null {
    return this.session.get().activeSession;
  }

  notify(body: string, reminder?: keyof Reminders): void {
    this.notes.notify(body, reminder);
  }

  setErrorText(text: string | null): void {
    this.set({ errorText: text });
  }

  /** Whether `id` is the session being tracked and has not been stopped locally. */
  private isCurrent(id: string): boolean {
    return this.activeSession()?.id === id && !this.stoppedIds.has(id);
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
    on('kelv:tick', (p) => this.clock.onTick(p));
    on('kelv:capture-health', (p) => this.health.onCaptureHealth(p));
    on('kelv:shot-captured', () => this.health.onShotCaptured());
    on('kelv:resumed', (p) => this.away.onResumed(p));
    on('kelv:idle', (p) => this.away.onIdle(p));
    on('kelv:idle-ended', (p) => this.away.onIdleEnded(p));
    on('kelv:sync-state', (p) => this.health.onSyncState(p));
    on('kelv:flush-progress', (p) => this.closeFlow.onFlushProgress(p));
    on('app-closing', (p) => this.closeFlow.onAppClosing(p));
    on('tray:start', () => void this.startSession());
    on('tray:stop', () => void this.stopSession());
    on('tray:note', () => this.notes.onTrayNote());
    on('tray:updates', () => void this.health.trayUpdates());
    onWindow(window, 'focus', () => this.clock.takeReading());
    onWindow(document, 'visibilitychange', () => {
      this.clock.followVisibility();
      this.clock.takeReading();
      // Seen again without having rested: a record written for a rest is out of date by now.
      if (pageVisible()) forgetRest();
    });

    this.clock.open();
    const reminder = setInterval(() => this.notes.checkNotTracking(), NOT_TRACKING_CHECK_MS);
    this.cleanups.push(() => clearInterval(reminder));

    const rest = () => this.restAnswer();
    window.__kelvRest = rest;
    this.cleanups.push(() => {
      if (window.__kelvRest === rest) delete window.__kelvRest;
    });
    // The gate's mark serves this load at most.
    dropRestRecord();
    // The core answers before it delivers the events it held while the page rested, and a held
    // tray stop must find the session: it is taken back right here, before anything awaits.
    invoke('page_restored')
      .then(
        (answer) => {
          const record = restRecordFrom(answer);
          if (record && !this.closed) this.restore(record, answer);
        },
        () => {
          // An older core or a plain browser: the page starts as it always did.
        },
      )
      .finally(() => {
        // Taken back (or not): the core may now hand over what it held while the page rested.
        invoke('page_ready').catch(() => {
          // An older core holds nothing.
        });
        if (!this.closed) void this.refreshMain();
      });

    invoke('capture_health').then(
      (ok) => typeof ok === 'boolean' && !this.closed && this.health.store.set({ inputHookOk: ok }),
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
  }

  /** Ends every timer and subscription; the frame is gone. */
  close(): void {
    if (this.closed) return;
    this.closed = true;
    for (const cleanup of this.cleanups.splice(0)) cleanup();
    this.stopHeartbeat();
    this.cancelRegistrationRetry();
    this.clock.close();
    this.health.close();
    for (const store of this.stores()) store.clear();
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
      if (!this.session.get().selectedProjectId) {
        const first = projectList.find((p) => !p.archivedAt);
        if (first) change.selectedProjectId = first.id;
      }
      // This refresh succeeded, so its own earlier failure no longer applies.
      if (
        this.refreshErrorText !== null &&
        this.session.get().errorText === this.refreshErrorText
      ) {
        change.errorText = null;
      }
      this.refreshErrorText = null;

      const open = sessionList
        .filter((s) => !s.endedAt && !this.stoppedIds.has(s.id))
        .sort((a, b) => parseTime(b.startedAt) - parseTime(a.startedAt));
      const running = open.find((s) => !s.abandoned) ?? null;
      const abandoned = open.find((s) => Boolean(s.abandoned)) ?? null;
      const idle = !this.activeSession() && !this.starting;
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
  private enterSession(session: Session, extra: Partial<SessionState> = {}): void {
    this.clock.reset();
    this.away.reset();
    this.set({ activeSession: session, ...extra });
    this.clock.takeReading();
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
    this.beginning++;
    try {
      await invoke('begin_capture', this.captureArgs(sessionId, baseElapsedSecs));
      if (!this.isCurrent(sessionId)) return;
      this.health.store.set({ monitoringFailed: false });
      void invoke('set_tracking_indicator', { active: true }).catch(() => {});
    } catch (failure) {
      console.error(
        resume ? '[capture] begin_capture failed on resume:' : '[capture] begin_capture failed:',
        failure,
      );
      if (!this.isCurrent(sessionId)) return;
      this.health.store.set({ monitoringFailed: true });
      this.notify(TEXT.monitoringFailed);
      // Without a capture the core sends no ticks and its elapsed figure stays 0, so the clock
      // would stand still while the session runs on the service. Count from the session's start
      // on the page's own clock until the core reports again.
      const s = this.activeSession();
      if (s && !this.clock.anchored()) this.clock.anchorFromStart(s);
    } finally {
      this.beginning--;
    }
  }

  private async resume(running: Session): Promise<void> {
    const extra: Partial<SessionState> = { selectedProjectId: running.projectId };
    if (running.taskId) extra.selectedTaskId = running.taskId;
    this.enterSession(running, extra);
    this.startHeartbeat(running.id);
    await this.beginCapture(running.id, secondsSinceStart(running), true);
  }

  // ---- rest -------------------------------------------------------------------------------

  /**
   * Whether the page can be unloaded now without losing anything: a session is tracked and
   * registered, nothing waits for the member or is on its way, and the page is out of sight.
   */
  private canRest(s: Session): boolean {
    const { unfinishedSession } = this.session.get();
    return (
      !this.closed &&
      this.isCurrent(s.id) &&
      this.heartbeatFor === s.id &&
      this.registrationRetry === undefined &&
      !this.starting &&
      this.queuedStart === null &&
      this.stopping === null &&
      !this.pendingStopsRunning &&
      this.beginning === 0 &&
      this.decidingUnfinished === 0 &&
      unfinishedSession === null &&
      !this.away.busy() &&
      !this.closeFlow.busy() &&
      !this.notes.busy() &&
      !this.health.store.get().checkingUpdates &&
      !updateWorkUnderWay() &&
      participantsCanRest() &&
      !pageVisible()
    );
  }

  /** The core's question while the window is out of sight: see `window.__kelvRest`. */
  private restAnswer(): string | null {
    const s = this.activeSession();
    if (!s || !this.canRest(s)) return null;
    const { selectedTaskId, errorText, projects, serviceWeek, dayTarget, weekTarget, lastUpdated } =
      this.session.get();
    const health = this.health.store.get();
    const record: RestRecord = {
      session: s,
      selectedTaskId,
      awaySpans: this.away.store.get().awaySpans,
      shotCount: health.shotCount,
      health: {
        inputHookOk: health.inputHookOk,
        activitySource: health.activitySource,
        shotsOk: health.shotsOk,
        shotsReason: health.shotsReason,
        monitoringFailed: health.monitoringFailed,
      },
      sync: health.sync,
      notified: this.health.notifiedFlags(),
      // A failed refresh tells again at the next one; any other notice would be lost.
      errorText: errorText === this.refreshErrorText ? null : errorText,
      view: { projects, serviceWeek, dayTarget, weekTarget, lastUpdated },
    };
    let text: string;
    try {
      const answer: RestAnswer = {
        sessionId: s.id,
        shotNotice: this.notes.store.get().reminders.screenshots,
        record,
      };
      text = JSON.stringify(answer);
    } catch {
      // Without its record the page would come back without the session: then it stays loaded.
      return null;
    }
    markRestWaiting();
    keepUpdateScheduleForRest();
    keepParticipants();
    return text;
  }

  /**
   * Takes back the session the page tracked before it rested, when the core still captures that
   * very session; at once, without asking the service, which may be out of reach.
   */
  private restore(record: RestRecord, answer: unknown): void {
    const s = record.session;
    const held = heldShotsFor(answer, s.id);
    if (held === null || this.stoppedIds.has(s.id) || this.activeSession()) return;
    this.enterSession(s, {
      ...record.view,
      selectedProjectId: s.projectId,
      selectedTaskId: record.selectedTaskId,
      errorText: record.errorText,
    });
    this.away.store.set({ awaySpans: record.awaySpans });
    this.health.restore(record.health, record.shotCount + held, record.sync, record.notified);
    this.startHeartbeat(s.id);
    // The core keeps the capture it runs for this session; the call sets the tray's indicator
    // and the monitoring flag as after a resume.
    void this.beginCapture(s.id, secondsSinceStart(s), true);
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
    const f = projectId ?? this.session.get().selectedProjectId;
    if (!f) return;
    const current = this.activeSession();
    if (current) {
      // Already tracking that project, unless that session is being stopped right now.
      if (current.projectId === f && this.stopping?.id !== current.id) return;
      await this.stopActive();
      // A newer start or a stop arrived while the previous session stopped: this one gives way.
      if (this.closed || this.queuedStart || this.startCancelled) return;
    }
    this.set({ errorText: null, selectedProjectId: f });
    const project = this.session.get().projects.find((p) => p.id === f);
    let task: string | null;
    if (projectId !== undefined) {
      task = project?.tasks?.find((t) => t && t.status !== 'done')?.id ?? null;
    } else {
      task = this.session.get().selectedTaskId;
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
    this.health.store.set({ shotCount: 0 });
    this.enterSession(session);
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
    this.heartbeatFor = id;
    this.heartbeat = setInterval(() => {
      void api.heartbeat(id).catch(() => {});
    }, HEARTBEAT_MS);
  }

  private stopHeartbeat(): void {
    clearInterval(this.heartbeat);
    this.heartbeat = undefined;
    this.heartbeatFor = null;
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
    const s = this.activeSession();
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
    } catch (failure) {
      // The timer stops all the same: the capture ends with the process at the latest.
      console.error('[capture] end_capture failed:', failure);
    }
    // The token was refused meanwhile: that flow has recorded the stop.
    if (this.closed) return;
    void invoke('set_tracking_indicator', { active: false }).catch(() => {});
    this.stopHeartbeat();
    const localSessions = addLocalSession({ ...s, endedAt: isoTime() });
    this.clock.reset();
    this.away.store.set({ awaySpans: [] });
    this.set({ localSessions, activeSession: null });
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
    const s = this.activeSession();
    if (s) {
      this.stoppedIds.add(s.id);
      addStoppedId(s.id);
      addPendingStop(s.id);
      addLocalSession({ ...s, endedAt: isoTime() });
      void invoke('end_capture').catch((failure: unknown) => {
        console.error('[capture] end_capture failed:', failure);
      });
      void invoke('set_tracking_indicator', { active: false }).catch(() => {});
    }
    // The frame closes now (the root shows the sign-in screen); nothing of it may run on.
    this.close();
  }

  async decideUnfinished(keep: boolean): Promise<void> {
    const u = this.session.get().unfinishedSession;
    if (!u) return;
    this.set({ unfinishedSession: null });
    this.stoppedIds.add(u.id);
    addStoppedId(u.id);
    this.decidingUnfinished++;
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
    } finally {
      this.decidingUnfinished--;
    }
    void this.refreshMain();
  }

  // ---- the other parts' actions, offered where the views and the frame expect them -------

  decideAway(discard: boolean): Promise<void> {
    return this.away.decideAway(discard);
  }

  dismissSleep(): void {
    this.away.dismissSleep();
  }

  stopAfterSleep(): Promise<void> {
    return this.away.stopAfterSleep();
  }

  openNote(): void {
    this.notes.openNote();
  }

  closeNote(): void {
    this.notes.closeNote();
  }

  saveNote(text: string): Promise<void> {
    return this.notes.saveNote(text);
  }

  setReminder(key: keyof Reminders, on: boolean): void {
    this.notes.setReminder(key, on);
  }

  showToast(text: string): void {
    this.health.showToast(text);
  }

  checkUpdatesManually(): Promise<void> {
    return this.health.checkUpdatesManually();
  }

  stopAndSync(): Promise<void> {
    return this.closeFlow.stopAndSync();
  }

  quitAnyway(): Promise<void> {
    return this.closeFlow.quitAnyway();
  }

  cancelClose(): void {
    this.closeFlow.cancelClose();
  }
}

/** Whole seconds since `s` started, never below 0. */
function secondsSinceStart(s: Session): number {
  const since = Math.floor((Date.now() - parseTime(s.startedAt)) / 1000);
  return Number.isFinite(since) ? Math.max(0, since) : 0;
}

/** Drops what was written for a rest that did not come. */
function forgetRest(): void {
  dropRestRecord();
  forgetUpdateScheduleForRest();
  forgetParticipants();
}
