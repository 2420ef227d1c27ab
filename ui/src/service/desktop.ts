/**
 * The page's hand-overs to the native core that every screen shares: the token for uploads,
 * desktop notifications, the application version, and new session ids.
 */
import { invoke, invokeShell } from '../bridge/bridge';
import { SERVICE_BASE_URL } from '../config';
import { readToken } from '../state/token';

/** Gives the core the current token (empty when signed out) so its uploads use the same one. */
export async function pushSyncAuth(): Promise<void> {
  try {
    await invoke('set_sync_auth', { token: readToken() ?? '', backend: SERVICE_BASE_URL });
  } catch {
    // The core keeps its previous token; the next hand-over corrects it.
  }
}

/** Shows a desktop notification; every notification of the page is titled "Kelvory". */
export async function notifyDesktop(title: string, body: string): Promise<void> {
  try {
    await invoke('notify_os', { title, body });
  } catch {
    // Notifications are a courtesy; the page shows the same state itself.
  }
}

/** The version the shell reports, or "0.0.0" when it cannot say. */
export async function currentAppVersion(): Promise<string> {
  try {
    const version = await invokeShell('app.version');
    return typeof version === 'string' && version !== '' ? version : '0.0.0';
  } catch {
    return '0.0.0';
  }
}

function fillUuid(bytes: Uint8Array): string {
  bytes[6] = (bytes[6]! & 0x0f) | 0x40; // version 4
  bytes[8] = (bytes[8]! & 0x3f) | 0x80; // variant 10xx: 8, 9, a or b
  const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

/** A random version-4 UUID, lower-case, from the cryptographic generator when there is one. */
export function newSessionId(): string {
  const bytes = new Uint8Array(16);
  const c = globalThis.crypto as Crypto | undefined;
  // getRandomValues works outside secure contexts too, unlike randomUUID; the application's own
  // URL scheme is not necessarily one.
  if (c && typeof c.getRandomValues === 'function') {
    c.getRandomValues(bytes);
  } else {
    for (let i = 0; i < bytes.length; i++) bytes[i] = Math.floor(Math.random() * 256);
  }
  return fillUuid(bytes);
}
