/**
 * Typed access to the native bridge that the shell injects at document start as
 * `window.kelvBridge`. Every call goes through here, so the names and argument shapes of
 * names.ts are checked at compile time.
 *
 * In a plain browser (page development) there is no bridge: invocations reject with
 * "bridge unavailable" and listening does nothing, so the page still loads.
 */
import type {
  CommandArgs,
  CommandName,
  CommandResults,
  EventName,
  EventPayloads,
  ShellCommandArgs,
  ShellCommandName,
  ShellCommandResults,
} from './names';
import { reasonText } from '../lib/errors';

/** The injected bridge. `invoke` rejects with the core's error text as a plain string. */
export interface KelvBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
}

declare global {
  interface Window {
    kelvBridge?: KelvBridge;
  }
}

export const BRIDGE_UNAVAILABLE = 'bridge unavailable';

/** A rejected invocation; `message` is the core's error text, unchanged. */
export class BridgeError extends Error {
  constructor(
    message: string,
    readonly command: string,
  ) {
    super(message);
    this.name = 'BridgeError';
  }
}

function bridge(): KelvBridge | undefined {
  // Looked up on every call: tests install and remove fakes, and nothing is cached before the
  // shell's document-start script has run.
  return typeof window === 'undefined' ? undefined : window.kelvBridge;
}

async function call(cmd: string, args: Record<string, unknown> | undefined): Promise<unknown> {
  const b = bridge();
  if (!b) throw new BridgeError(BRIDGE_UNAVAILABLE, cmd);
  try {
    return await b.invoke(cmd, args ?? {});
  } catch (reason) {
    throw new BridgeError(reasonText(reason), cmd);
  }
}

type NoArgs<A> = keyof A extends never ? [args?: A] : [args: A];

/** Invokes one of the core's commands. */
export function invoke<C extends CommandName>(
  cmd: C,
  ...args: NoArgs<CommandArgs<C>>
): Promise<CommandResults[C]> {
  return call(cmd, args[0] as Record<string, unknown> | undefined) as Promise<CommandResults[C]>;
}

/** Invokes a command of the shell's own facilities (window, application, process, ...). */
export function invokeShell<C extends ShellCommandName>(
  cmd: C,
  ...args: NoArgs<ShellCommandArgs<C>>
): Promise<ShellCommandResults[C]> {
  return call(cmd, args[0] as Record<string, unknown> | undefined) as Promise<
    ShellCommandResults[C]
  >;
}

/** Listens for an event of the core; returns the function that stops listening. */
export function listen<E extends EventName>(
  event: E,
  handler: (payload: EventPayloads[E]) => void,
): () => void {
  const b = bridge();
  if (!b) return () => {};
  return b.listen(event, (payload) => handler(payload as EventPayloads[E]));
}
