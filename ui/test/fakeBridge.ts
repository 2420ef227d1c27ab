/**
 * A stand-in for the bridge the native shell injects: records every invocation, answers through
 * per-command handlers (null when there is none) and lets a test emit events.
 */
import type { KelvBridge } from '../src/bridge/bridge';

export interface Invocation {
  cmd: string;
  args: Record<string, unknown>;
}

type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeBridge {
  calls: Invocation[];
  /** Answers `cmd` with the handler's result; a thrown string or Error rejects the call. */
  on(cmd: string, handler: Handler): void;
  emit(event: string, payload?: unknown): void;
  callsOf(cmd: string): Record<string, unknown>[];
  listenerCount(event: string): number;
}

export function installFakeBridge(handlers: Record<string, Handler> = {}): FakeBridge {
  const calls: Invocation[] = [];
  const table = new Map<string, Handler>(Object.entries(handlers));
  const listeners = new Map<string, Set<(payload: unknown) => void>>();

  const bridge: KelvBridge = {
    async invoke(cmd, args = {}) {
      calls.push({ cmd, args });
      const handler = table.get(cmd);
      if (!handler) return null;
      try {
        return await handler(args);
      } catch (error) {
        // The real bridge rejects with the error text as a plain string.
        throw error instanceof Error ? error.message : error;
      }
    },
    listen(event, handler) {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(handler);
      return () => {
        set.delete(handler);
      };
    },
  };
  window.kelvBridge = bridge;

  return {
    calls,
    on: (cmd, handler) => void table.set(cmd, handler),
    emit(event, payload = null) {
      for (const handler of [...(listeners.get(event) ?? [])]) handler(payload);
    },
    callsOf: (cmd) => calls.filter((c) => c.cmd === cmd).map((c) => c.args),
    listenerCount: (event) => listeners.get(event)?.size ?? 0,
  };
}
