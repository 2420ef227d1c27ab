/**
 * The timer's side of the page's rest (see `rest.ts`): whether the timer can be unloaded now, its
 * answer to the core with the record of what it shows, and taking the session back in the page
 * loaded after the rest.
 */
import { invoke } from '../bridge/bridge';
import type { Session } from '../service/types';
import {
  forgetUpdateScheduleForRest,
  keepUpdateScheduleForRest,
  updateWorkUnderWay,
} from '../updates/updates';
import type { AwayFlow } from './away';
import { secondsSinceStart, type CaptureStarter } from './capture';
import type { CloseFlow } from './closeFlow';
import { pageVisible } from './common';
import type { CaptureHealth } from './health';
import type { Heartbeat } from './heartbeat';
import type { NotesAndReminders } from './notes';
import type { Refresh } from './refresh';
import type { Registration } from './registration';
import {
  dropRestRecord,
  forgetParticipants,
  heldShotsFor,
  keepParticipants,
  markRestWaiting,
  participantsCanRest,
  restRecordFrom,
  type RestAnswer,
  type RestRecord,
} from './rest';
import type { SessionBook } from './session';
import type { Tracking } from './tracking';

/** Every part of the timer: each has a say in whether the page can rest. */
export interface RestParts {
  book: SessionBook;
  away: AwayFlow;
  health: CaptureHealth;
  notes: NotesAndReminders;
  closeFlow: CloseFlow;
  heartbeat: Heartbeat;
  registration: Registration;
  capture: CaptureStarter;
  refresh: Refresh;
  tracking: Tracking;
}

export class TimerRest {
  private readonly hook = () => this.answer();

  constructor(
    private readonly parts: RestParts,
    private readonly isClosed: () => boolean,
  ) {}

  /**
   * Answers the core's question from now on (`window.__kelvRest`), and asks the core for what the
   * page held before it rested. Resolves once that is settled, taken back or not.
   */
  open(): Promise<void> {
    window.__kelvRest = this.hook;
    // The gate's mark serves this load at most.
    dropRestRecord();
    // The core answers before it delivers the events it held while the page rested, and a held
    // tray stop must find the session: it is taken back right here, before anything awaits.
    return invoke('page_restored').then(
      (answer) => {
        const record = restRecordFrom(answer);
        if (record && !this.isClosed()) this.restore(record, answer);
      },
      () => {
        // An older core or a plain browser: the page starts as it always did.
      },
    );
  }

  close(): void {
    if (window.__kelvRest === this.hook) delete window.__kelvRest;
  }

  /**
   * Whether the page can be unloaded now without losing anything: a session is tracked and
   * registered, nothing waits for the member or is on its way, and the page is out of sight.
   */
  private canRest(s: Session): boolean {
    const { book, away, health, notes, closeFlow, heartbeat, registration, capture, refresh } =
      this.parts;
    return (
      !this.isClosed() &&
      book.isCurrent(s.id) &&
      heartbeat.runsFor() === s.id &&
      !registration.retrying() &&
      !this.parts.tracking.busy() &&
      !refresh.busy() &&
      !capture.busy() &&
      book.get().unfinishedSession === null &&
      !away.busy() &&
      !closeFlow.busy() &&
      !notes.busy() &&
      !health.store.get().checkingUpdates &&
      !updateWorkUnderWay() &&
      participantsCanRest() &&
      !pageVisible()
    );
  }

  /** The core's question while the window is out of sight: see `window.__kelvRest`. */
  private answer(): string | null {
    const { book, away, health, notes, refresh } = this.parts;
    const s = book.active();
    if (!s || !this.canRest(s)) return null;
    const { selectedTaskId, errorText, projects, serviceWeek, dayTarget, weekTarget, lastUpdated } =
      book.get();
    const shown = health.store.get();
    const record: RestRecord = {
      session: s,
      selectedTaskId,
      awaySpans: away.store.get().awaySpans,
      shotCount: shown.shotCount,
      health: {
        inputHookOk: shown.inputHookOk,
        activitySource: shown.activitySource,
        shotsOk: shown.shotsOk,
        shotsReason: shown.shotsReason,
        monitoringFailed: shown.monitoringFailed,
      },
      sync: shown.sync,
      notified: health.notifiedFlags(),
      // A failed refresh tells again at the next one; any other notice would be lost.
      errorText: errorText === refresh.failureText() ? null : errorText,
      view: { projects, serviceWeek, dayTarget, weekTarget, lastUpdated },
    };
    let text: string;
    try {
      const answer: RestAnswer = {
        sessionId: s.id,
        shotNotice: notes.store.get().reminders.screenshots,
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
    const { book, away, health, heartbeat, capture, tracking } = this.parts;
    const s = record.session;
    const held = heldShotsFor(answer, s.id);
    if (held === null || book.wasStopped(s.id) || book.active()) return;
    tracking.enter(s, {
      ...record.view,
      selectedProjectId: s.projectId,
      selectedTaskId: record.selectedTaskId,
      errorText: record.errorText,
    });
    away.store.set({ awaySpans: record.awaySpans });
    health.restore(record.health, record.shotCount + held, record.sync, record.notified);
    heartbeat.start(s.id);
    // The core keeps the capture it runs for this session; the call sets the tray's indicator
    // and the monitoring flag as after a resume.
    void capture.begin(s.id, secondsSinceStart(s), true);
  }
}

/** Drops what was written for a rest that did not come: the page was seen again meanwhile. */
export function forgetRest(): void {
  dropRestRecord();
  forgetUpdateScheduleForRest();
  forgetParticipants();
}
