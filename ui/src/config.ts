/**
 * Build-time configuration of the page.
 *
 * `SERVICE_BASE_URL` is the one service origin the page ever talks to, and the same value is handed
 * to the core as `backend` so that both sides upload to the same place.
 */
export const SERVICE_BASE_URL: string = __KELV_SERVICE_BASE_URL__;

/**
 * Whether `origin` is a placeholder: a host under the reserved `.example` domain, which no service
 * can answer. A page built against one is a development build.
 */
export function isPlaceholderService(origin: string): boolean {
  try {
    return /(^|\.)example$/.test(new URL(origin).hostname);
  } catch {
    return false;
  }
}

/** The service's host and port, as a member may be told it. */
export function serviceHost(origin: string): string {
  try {
    return new URL(origin).host;
  } catch {
    return origin;
  }
}

/** Consent text version; the service's `consentVersion` at or above it counts as accepted. */
export const CONSENT_VERSION = 1;

/** Every desktop notification of the page carries this title. */
export const NOTIFICATION_TITLE = 'Kelvory';

/** Logical window sizes of the main frame. */
export const WINDOW_COLLAPSED = { width: 400, height: 680 } as const;
export const WINDOW_EXPANDED = { width: 1120, height: 720 } as const;

/** The dashboard pane only fits from this window width on. */
export const DASHBOARD_MIN_WIDTH = 760;
