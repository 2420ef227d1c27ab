/**
 * The registration of a started session on the service, tried again every 20 s while the session
 * stays the active one. The device's id goes with it once the core has given it.
 */
import { invoke } from '../bridge/bridge';
import { messageOr } from '../lib/errors';
import * as api from '../service/api';
import { currentAppVersion } from '../service/desktop';
import { REGISTRATION_RETRY_MS } from './common';

export interface RegistrationHost {
  isClosed(): boolean;
  isCurrent(id: string): boolean;
  /** The service registered `id`, which is still the active session. */
  registered(id: string): void;
  /** The service took a registration, whether or not its session is still the active one. */
  accepted(): void;
  /** The service already runs a session of the member's on another device: this one stops. */
  runsElsewhere(): Promise<void>;
}

export class Registration {
  private retry: ReturnType<typeof setTimeout> | undefined;
  private deviceId: string | undefined;

  constructor(private readonly host: RegistrationHost) {}

  /** Asks the core for the device's id, which goes with every registration from then on. */
  loadDeviceId(): void {
    invoke('get_device_id').then(
      (id) => {
        if (typeof id === 'string' && id !== '') this.deviceId = id;
      },
      () => {
        // Sessions are registered without a device id.
      },
    );
  }

  /** Whether a failed registration waits to be tried again. */
  retrying(): boolean {
    return this.retry !== undefined;
  }

  cancel(): void {
    clearTimeout(this.retry);
    this.retry = undefined;
  }

  async register(
    id: string,
    projectId: string,
    taskId: string | null,
    startedAt: string,
  ): Promise<void> {
    this.cancel();
    if (this.host.isClosed()) return;
    try {
      await api.startSession({
        id,
        startedAt,
        projectId,
        taskId: taskId ?? undefined,
        deviceId: this.deviceId,
        appVersion: await currentAppVersion(),
      });
      if (this.host.isClosed()) return;
      if (this.host.isCurrent(id)) {
        this.host.registered(id);
      } else {
        // Stopped while the registration was under way: the service hears of the stop now.
        void api.stopSession(id, { endReason: 'stopped' }).catch(() => {});
      }
      this.host.accepted();
    } catch (failure) {
      if (this.host.isClosed() || !this.host.isCurrent(id)) return;
      if (/another device/i.test(messageOr(failure, ''))) {
        await this.host.runsElsewhere();
        return;
      }
      this.retry = setTimeout(() => {
        this.retry = undefined;
        if (this.host.isCurrent(id)) void this.register(id, projectId, taskId, startedAt);
      }, REGISTRATION_RETRY_MS);
    }
  }
}
