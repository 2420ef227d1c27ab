/**
 * A fake `fetch` for the service: routes by method and path (query included), records every
 * request, and answers with whatever the route's responder returns or throws.
 */
import { vi } from 'vitest';
import { SERVICE_BASE_URL } from '../src/config';

export interface SentRequest {
  method: string;
  path: string;
  headers: Record<string, string>;
  body: unknown;
}

type Responder = (request: SentRequest) => Response | Promise<Response>;

export interface FakeFetch {
  requests: SentRequest[];
  route(method: string, path: string, responder: Responder): void;
  /** Like `route`, for every query string of `path` (an exact route wins). */
  routeAnyQuery(method: string, path: string, responder: Responder): void;
  requestsTo(method: string, path: string): SentRequest[];
}

export function json(status: number, body: unknown, statusText = ''): Response {
  return new Response(JSON.stringify(body), {
    status,
    statusText,
    headers: { 'Content-Type': 'application/json' },
  });
}

export function text(status: number, body: string, statusText = ''): Response {
  return new Response(body, { status, statusText });
}

export function noContent(): Response {
  return new Response(null, { status: 204 });
}

/** What `fetch` throws when no answer arrives at all. */
export function networkFailure(message = 'Could not connect to the server.'): never {
  throw new TypeError(message);
}

export function installFakeFetch(): FakeFetch {
  const requests: SentRequest[] = [];
  const routes = new Map<string, Responder>();
  const anyQuery = new Map<string, Responder>();
  const fetchMock = vi.fn(async (input: RequestInfo | URL, init: RequestInit = {}) => {
    const url = String(input);
    if (!url.startsWith(SERVICE_BASE_URL)) throw new TypeError(`unexpected origin: ${url}`);
    const path = url.slice(SERVICE_BASE_URL.length);
    const method = init.method ?? 'GET';
    const raw = init.body;
    const request: SentRequest = {
      method,
      path,
      headers: { ...(init.headers as Record<string, string>) },
      body: typeof raw === 'string' ? JSON.parse(raw) : undefined,
    };
    requests.push(request);
    const responder =
      routes.get(`${method} ${path}`) ?? anyQuery.get(`${method} ${path.split('?')[0]}`);
    if (!responder) return json(404, { error: `no route for ${method} ${path}` }, 'Not Found');
    return responder(request);
  });
  vi.stubGlobal('fetch', fetchMock);
  return {
    requests,
    route: (method, path, responder) => void routes.set(`${method} ${path}`, responder),
    routeAnyQuery: (method, path, responder) => void anyQuery.set(`${method} ${path}`, responder),
    requestsTo: (method, path) => requests.filter((r) => r.method === method && r.path === path),
  };
}
