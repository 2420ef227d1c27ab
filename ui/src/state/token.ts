/**
 * The session token. It is the whole signed-in state: the page counts as signed in exactly when a
 * token is stored. Callers go through these three functions only, so where the token lives can
 * change without touching them.
 */
import { KEYS } from './storage';

export function readToken(): string | null {
  const token = window.localStorage.getItem(KEYS.token);
  return token === null || token === '' ? null : token;
}

export function storeToken(token: string): void {
  window.localStorage.setItem(KEYS.token, token);
}

export function removeToken(): void {
  window.localStorage.removeItem(KEYS.token);
}
