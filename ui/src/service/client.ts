/**
 * The request helper for the tracking service: JSON in and out, the bearer token, three attempts
 * on transport failures, and the sign-out on a refused token.
 */
import { SERVICE_BASE_URL } from '../config';
import { WINDOW_EVENTS } from '../bridge/names';
import { readToken, removeToken } from '../state/token';
import { isRecord } from '../state/storage';

/** A service answer with a status outside 200–299. */
export class ApiError extends Error {
  constructor(
    message: string,
    readonly status: number,
    readonly code?: string,
  ) {
    super(message);
    this.name = 'ApiError';
  }
}

export interface RequestOptions {
  method?: 'GET' | 'POST' | 'PATCH' | 'PUT' | 'DELETE';
  /** A JSON object (members whose value is undefined are left out) or JSON text. */
  body?: unknown;
  headers?: Record<string, string>;
}

export interface UnauthorizedDetail {
  message: string;
}

export const ATTEMPTS = 3;
/** Wait after failed attempt n is n × this many milliseconds. */
export const RETRY_STEP_MS = 400;

export const SESSION_EXPIRED = 'Your session expired — please sign in again.';
export const SIGN_IN_AGAIN = 'Please sign in again.';

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// Reason phrases for answers that carry none (HTTP/2 has no reason phrase at all).
const REASONS: Record<number, string> = {
  400: 'Bad Request',
  401: 'Unauthorized',
  403: 'Forbidden',
  404: 'Not Found',
  409: 'Conflict',
  413: 'Payload Too Large',
  422: 'Unprocessable Entity',
  429: 'Too Many Requests',
  500: 'Internal Server Error',
  502: 'Bad Gateway',
  503: 'Service Unavailable',
  504: 'Gateway Timeout',
};

function reasonPhrase(response: Response): string {
  return response.statusText || REASONS[response.status] || `Request failed (${response.status})`;
}

async function send(url: string, init: RequestInit): Promise<Response> {
  let lastError: unknown;
  for (let attempt = 1; attempt <= ATTEMPTS; attempt++) {
    try {
      return await fetch(url, init);
    } catch (error) {
      // Only a request that got no answer at all is tried again; any HTTP status ends the loop.
      lastError = error;
      await sleep(RETRY_STEP_MS * attempt);
    }
  }
  const message = lastError instanceof Error ? lastError.message : '';
  throw new Error(message || 'Network error');
}

function unauthorizedMessage(code: string | undefined, bodyMessage: string | undefined): string {
  if (code === 'token_expired') return SESSION_EXPIRED;
  if (bodyMessage && bodyMessage !== 'Unauthorized') return bodyMessage;
  return SIGN_IN_AGAIN;
}

/**
 * Sends one request to the service. Resolves with the parsed JSON body, or `undefined` for a 204.
 * Rejects with `ApiError` for an error status, or with a plain error when no answer came.
 */
export async function serviceRequest<T = unknown>(
  path: string,
  options: RequestOptions = {},
): Promise<T> {
  const headers: Record<string, string> = {
    ...options.headers,
    'Content-Type': 'application/json',
  };
  const token = readToken();
  if (token) headers.Authorization = `Bearer ${token}`;
  const init: RequestInit = { method: options.method ?? 'GET', headers };
  if (options.body !== undefined) {
    init.body = typeof options.body === 'string' ? options.body : JSON.stringify(options.body);
  }

  const response = await send(SERVICE_BASE_URL + path, init);

  if (response.status < 200 || response.status > 299) {
    let message = reasonPhrase(response);
    let bodyError: string | undefined;
    let code: string | undefined;
    try {
      const body: unknown = JSON.parse(await response.text());
      if (isRecord(body)) {
        if (typeof body.error === 'string') bodyError = body.error;
        if (typeof body.code === 'string' && body.code !== '') code = body.code;
      }
    } catch {
      // Not JSON: the reason phrase stands.
    }
    if (bodyError) message = bodyError;

    // Only the token this request carried is dropped: when the member signed in again while the
    // request was under way, the new token is not the one the service refused.
    if (response.status === 401 && token) {
      const text = unauthorizedMessage(code, bodyError);
      if (readToken() === token) {
        removeToken();
        window.dispatchEvent(
          new CustomEvent<UnauthorizedDetail>(WINDOW_EVENTS.unauthorized, {
            detail: { message: text },
          }),
        );
      }
      throw new ApiError(text, 401, code ?? 'unauthorized');
    }
    throw new ApiError(message, response.status, code);
  }

  if (response.status === 204) return undefined as T;
  return JSON.parse(await response.text()) as T;
}
