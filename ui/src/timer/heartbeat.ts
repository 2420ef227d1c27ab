/** The heartbeat: tells the service every minute that the session registered there still runs. */
import * as api from '../service/api';
import { HEARTBEAT_MS } from './common';

export class Heartbeat {
  private timer: ReturnType<typeof setInterval> | undefined;
  private session: string | null = null;

  start(id: string): void {
    this.stop();
    this.session = id;
    this.timer = setInterval(() => {
      void api.heartbeat(id).catch(() => {});
    }, HEARTBEAT_MS);
  }

  stop(): void {
    clearInterval(this.timer);
    this.timer = undefined;
    this.session = null;
  }

  /** The session the heartbeat runs for, which the service has registered; null when none. */
  runsFor(): string | null {
    return this.session;
  }
}
