/**
 * The main frame's timer: composes its parts and wires them to the core's events, the tray and
 * the window. Each part keeps its own concern and, where it shows something, a store of its own:
 * the session's state (`session.ts`), the refresh from the service (`refresh.ts`), start and stop
 * (`tracking.ts`), the registration with its retries (`registration.ts`), the heartbeat
 * (`heartbeat.ts`), the core's capture (`capture.ts`), the elapsed clock, away and sleep, capture
 * health and notices, notes and reminders, the close flow, and the page's rest (`restFlow.ts`). A
 * component reads only the stores it shows, so the clock's second draws again only what shows
 * time.
 *
 * One controller lives as long as the signed-in frame. Every handler it registers (core events,
 * tray items, window events) reads the current state, and everything it starts ends in `close`.
 * Races between overlapping operations are settled by session identity: an outcome only acts
 * while the session it belongs to is still the active one.
 */
import { invoke, listen } from '../bridge/bridge';
import { WINDOW_EVENTS, type EventName, type EventPayloads } from '../bridge/names';
import type { Session } from '../service/types';
import type { Reminders } from '../state/settings';
import { AwayFlow, type AwayState } from './away';
import { CaptureStarter } from './capture';
import { ElapsedClock, type ClockState } from './clock';
import { CloseFlow, type CloseState } from './closeFlow';
import { pageVisible, type TimerHost } from './common';
import { CaptureHealth, type HealthState } from './health';
import { Heartbeat } from './heartbeat';
import { NotesAndReminders, type NotesState } from './notes';
import { Refresh } from './refresh';
import { Registration } from './registration';
import { forgetRest, TimerRest } from './restFlow';
import { NOT_TRACKING_CHECK_MS } from './schedule';
import { SessionBook, type SessionState } from './session';
import { Tracking } from './tracking';

export type { SessionState } from './session';

/** Everything the timer holds, as one snapshot (each part keeps its own share in its store). */
export type TimerState = SessionState &
  ClockState &
  AwayState &
  HealthState &
  NotesState &
  CloseState;

export class TimerController implements TimerHost {
  private closed = false;
  private readonly cleanups: (() => void)[] = [];

  private readonly book = new SessionBook(() => this.closed);
  /** The session lifecycle's own state. */
  readonly session = this.book.store;
  readonly clock = new ElapsedClock(() => this.activeSession());
  readonly away = new AwayFlow(this);
  readonly health = new CaptureHealth(this);
  readonly notes = new NotesAndReminders(this);
  readonly closeFlow = new CloseFlow(
    () => this.activeSession(),
    (s) => this.tracking.markStoppedLocally(s),
  );

  private readonly heartbeat = new Heartbeat();
  private readonly capture = new CaptureStarter(this.book, this.clock, this.health, this);
  private readonly registration = new Registration({
    isClosed: () => this.closed,
    isCurrent: (id) => this.book.isCurrent(id),
    registered: (id) => this.heartbeat.start(id),
    accepted: () => void this.refresh.loadOrgSettings(),
    runsElsewhere: () => this.tracking.stopForAnotherDevice(),
  });
  private readonly refresh: Refresh = new Refresh(this.book, {
    isClosed: () => this.closed,
    idle: () => !this.activeSession() && !this.tracking.isStarting(),
    resume: (running) => this.tracking.resume(running),
  });
  private readonly tracking: Tracking = new Tracking(
    {
      book: this.book,
      clock: this.clock,
      away: this.away,
      health: this.health,
      capture: this.capture,
      registration: this.registration,
      heartbeat: this.heartbeat,
    },
    this,
  );
  private readonly rest = new TimerRest(
    {
      book: this.book,
      away: this.away,
      health: this.health,
      notes: this.notes,
      closeFlow: this.closeFlow,
      heartbeat: this.heartbeat,
      registration: this.registration,
      capture: this.capture,
      refresh: this.refresh,
      tracking: this.tracking,
    },
    () => this.closed,
  );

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

  isClosed(): boolean {
    return this.closed;
  }

  activeSession(): Session | null {
    return this.book.active();
  }

  notify(body: string, reminder?: keyof Reminders): void {
    this.notes.notify(body, reminder);
  }

  setErrorText(text: string | null): void {
    this.book.set({ errorText: text });
  }

  // ---- life -------------------------------------------------------------------------------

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

    this.cleanups.push(() => this.rest.close());
    void this.rest.open().finally(() => {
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
    this.registration.loadDeviceId();
  }

  /** Ends every timer and subscription; the frame is gone. */
  close(): void {
    if (this.closed) return;
    this.closed = true;
    for (const cleanup of this.cleanups.splice(0)) cleanup();
    this.heartbeat.stop();
    this.registration.cancel();
    this.clock.close();
    this.health.close();
    for (const store of this.stores()) store.clear();
  }

  /** The service refused the token: the root shows the sign-in screen, and the frame closes. */
  private onUnauthorized(): void {
    this.tracking.endOnRefusal();
    // Nothing of the frame may run on.
    this.close();
  }

  // ---- the parts' actions, offered where the views, the tray and the frame expect them ------

  refreshMain(): Promise<void> {
    return this.refresh.run();
  }

  startSession(projectId?: string): Promise<void> {
    return this.tracking.start(projectId);
  }

  stopSession(): Promise<void> {
    return this.tracking.stop();
  }

  decideUnfinished(keep: boolean): Promise<void> {
    return this.tracking.decideUnfinished(keep);
  }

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
