/**
 * The core's capture for the active session: begun when a session starts, resumes or comes back
 * after a rest, with the organisation's settings and the token. When it cannot begin, the time
 * still counts: the clock runs on from the session's start until the core reports again.
 */
import { invoke } from '../bridge/bridge';
import { SERVICE_BASE_URL } from '../config';
import { parseTime } from '../lib/sessions';
import type { Session } from '../service/types';
import { readOrgSettings } from '../state/settings';
import { readToken } from '../state/token';
import type { ElapsedClock } from './clock';
import { TEXT, type TimerHost } from './common';
import type { CaptureHealth } from './health';
import type { SessionBook } from './session';

export class CaptureStarter {
  /** `begin_capture` calls on their way. */
  private beginning = 0;

  constructor(
    private readonly book: SessionBook,
    private readonly clock: ElapsedClock,
    private readonly health: CaptureHealth,
    private readonly host: TimerHost,
  ) {}

  busy(): boolean {
    return this.beginning > 0;
  }

  async begin(sessionId: string, baseElapsedSecs: number, resume: boolean): Promise<void> {
    this.beginning++;
    try {
      await invoke('begin_capture', captureArgs(sessionId, baseElapsedSecs));
      if (!this.book.isCurrent(sessionId)) return;
      this.health.store.set({ monitoringFailed: false });
      void invoke('set_tracking_indicator', { active: true }).catch(() => {});
    } catch (failure) {
      console.error(
        resume ? '[capture] begin_capture failed on resume:' : '[capture] begin_capture failed:',
        failure,
      );
      if (!this.book.isCurrent(sessionId)) return;
      this.health.store.set({ monitoringFailed: true });
      this.host.notify(TEXT.monitoringFailed);
      // Without a capture the core sends no ticks and its elapsed figure stays 0, so the clock
      // would stand still while the session runs on the service. Count from the session's start
      // on the page's own clock until the core reports again.
      const s = this.book.active();
      if (s && !this.clock.anchored()) this.clock.anchorFromStart(s);
    } finally {
      this.beginning--;
    }
  }
}

function captureArgs(sessionId: string, baseElapsedSecs: number) {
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

/** Whole seconds since `s` started, never below 0. */
export function secondsSinceStart(s: Session): number {
  const since = Math.floor((Date.now() - parseTime(s.startedAt)) / 1000);
  return Number.isFinite(since) ? Math.max(0, since) : 0;
}
