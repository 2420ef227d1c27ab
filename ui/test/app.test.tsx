import { act, render, screen, waitFor } from '@testing-library/preact';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from '../src/app/App';
import { KEYS } from '../src/state/storage';
import { readToken, storeToken } from '../src/state/token';
import { installFakeBridge, type FakeBridge } from './fakeBridge';
import { installFakeFetch, json, networkFailure, type FakeFetch } from './fakeFetch';

let bridge: FakeBridge;
let service: FakeFetch;
/** Core invocations and service requests in the order they happened. */
let order: string[];

beforeEach(() => {
  order = [];
  bridge = installFakeBridge();
  service = installFakeFetch();
  const invoke = window.kelvBridge!.invoke;
  window.kelvBridge!.invoke = (cmd, args) => {
    order.push(`${cmd}:${String((args as { token?: string })?.token ?? '')}`);
    return invoke(cmd, args);
  };
  service.route('GET', '/orgs/settings', () =>
    json(200, { screenshotsPerBlock: 2, blurScreenshots: false, idleTimeoutMinutes: 5 }),
  );
});

function account(body: Record<string, unknown>) {
  service.route('GET', '/auth/me', () => {
    order.push('GET /auth/me');
    return json(200, { email: 'ana@example.com', ...body });
  });
}

const syncTokens = () => bridge.callsOf('set_sync_auth').map((a) => a.token);

/** The gate's account checks: the `/auth/me` requests before the main frame's first refresh. */
function gateChecks(): number {
  const firstRefresh = service.requests.findIndex((r) => r.path === '/projects');
  const before = firstRefresh < 0 ? service.requests : service.requests.slice(0, firstRefresh);
  return before.filter((r) => r.method === 'GET' && r.path === '/auth/me').length;
}

describe('start-up', () => {
  it('without a token shows the sign-in screen and asks the service nothing', () => {
    render(<App />);
    expect(screen.getByTestId('sign-in')).toBeInTheDocument();
    expect(service.requests).toEqual([]);
  });

  it('with a token shows the loading mark, then the main frame when consent was given', async () => {
    storeToken('tok');
    let answer!: (r: Response) => void;
    service.route('GET', '/auth/me', () => new Promise<Response>((r) => (answer = r)));
    render(<App />);
    expect(screen.getByTestId('loading')).toBeInTheDocument();
    await waitFor(() => expect(service.requestsTo('GET', '/auth/me')).toHaveLength(1));
    answer(json(200, { email: 'ana@example.com', consentVersion: 1 }));
    expect(await screen.findByTestId('app-shell')).toHaveClass('app-shell', 'is-collapsed');
    expect(syncTokens()).toEqual(['tok']);
  });

  it('after a rest of the page the main frame opens at once, however long the service takes', async () => {
    storeToken('tok');
    window.localStorage.setItem(KEYS.restRecord, '{}');
    service.route('GET', '/auth/me', () => new Promise<Response>(() => {}));
    render(<App />);
    expect(screen.queryByTestId('loading')).toBeNull();
    expect(screen.getByTestId('app-shell')).toBeInTheDocument();
    await waitFor(() => expect(bridge.callsOf('page_restored')).toHaveLength(1));
  });

  it('hands the token to the core before asking the service', async () => {
    storeToken('tok');
    account({ consentVersion: 1 });
    render(<App />);
    await screen.findByTestId('app-shell');
    expect(order.indexOf('set_sync_auth:tok')).toBeLessThan(order.indexOf('GET /auth/me'));
  });

  it.each([
    ['consentVersion 0', { consentVersion: 0 }],
    ['no consentVersion', {}],
  ])(
    'shows the consent screen for %s even when this device accepted before',
    async (_name, body) => {
      storeToken('tok');
      window.localStorage.setItem(KEYS.consent, '1');
      account(body);
      render(<App />);
      expect(await screen.findByTestId('consent')).toBeInTheDocument();
    },
  );

  it('stores a renewed token and hands it to the core again', async () => {
    storeToken('old');
    account({ consentVersion: 2, token: 'renewed' });
    render(<App />);
    await screen.findByTestId('app-shell');
    expect(readToken()).toBe('renewed');
    expect(syncTokens()).toEqual(['old', 'renewed']);
  });

  it('a refused token returns to sign-in with the expiry notice and an empty core token', async () => {
    storeToken('tok');
    service.route('GET', '/auth/me', () =>
      json(401, { error: 'jwt expired', code: 'token_expired' }),
    );
    render(<App />);
    expect(await screen.findByTestId('sign-in')).toBeInTheDocument();
    expect(screen.getByTestId('sign-in-notice')).toHaveTextContent(
      /^Your session expired — please sign in again\.$/,
    );
    expect(readToken()).toBeNull();
    await waitFor(() => expect(syncTokens()).toEqual(['tok', '']));
  });

  it.each([
    ['the main frame when this device accepted consent', '1', 'app-shell'],
    ['the consent screen otherwise', null, 'consent'],
  ])('offline, after the three attempts, opens %s', async (_name, consent, screenId) => {
    storeToken('tok');
    if (consent) window.localStorage.setItem(KEYS.consent, consent);
    service.route('GET', '/auth/me', () => networkFailure());
    service.route('GET', '/orgs/settings', () => networkFailure());
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    render(<App />);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(2399);
    });
    expect(screen.getByTestId('loading')).toBeInTheDocument();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    await vi.waitFor(() => expect(screen.getByTestId(screenId)).toBeInTheDocument());
    expect(gateChecks()).toBe(3);
    expect(readToken()).toBe('tok');
  });
});

describe('signing in and out', () => {
  it('sign-in, consent, main frame', async () => {
    service.route('POST', '/auth/login', () => json(200, { token: 'tok' }));
    account({});
    service.route('POST', '/auth/consent', () => json(200, {}));
    const user = userEvent.setup();
    render(<App />);

    await user.type(screen.getByRole('textbox', { name: 'Email' }), 'ana@example.com');
    await user.type(screen.getByLabelText('Password'), 'pw');
    await user.click(screen.getByRole('button', { name: 'Log in' }));
    await screen.findByTestId('consent');
    await waitFor(() => expect(screen.getByTestId('consent-accept')).toBeEnabled());
    await user.click(screen.getByTestId('consent-accept'));
    expect(await screen.findByTestId('app-shell')).toBeInTheDocument();
    expect(window.localStorage.getItem(KEYS.consent)).toBe('1');
  });

  it('declining consent returns to sign-in without a notice', async () => {
    storeToken('tok');
    account({});
    const user = userEvent.setup();
    render(<App />);
    await screen.findByTestId('consent');
    await user.click(screen.getByRole('button', { name: 'Decline & sign out' }));
    expect(await screen.findByTestId('sign-in')).toBeInTheDocument();
    expect(screen.getByTestId('sign-in-notice')).toHaveTextContent('Sign in to start tracking.');
    expect(readToken()).toBeNull();
  });

  it('a refused token later in the main frame returns to sign-in with the message', async () => {
    storeToken('tok');
    account({ consentVersion: 1 });
    render(<App />);
    await screen.findByTestId('app-shell');
    service.route('GET', '/projects', () => json(401, { error: 'Account disabled' }));
    await act(async () => {
      await import('../src/service/api').then((api) => api.getProjects()).catch(() => {});
    });
    expect(await screen.findByTestId('sign-in')).toBeInTheDocument();
    expect(screen.getByTestId('sign-in-notice')).toHaveTextContent('Account disabled');
  });

  it('an unauthorised event without a message uses the default notice', async () => {
    storeToken('tok');
    account({ consentVersion: 1 });
    render(<App />);
    await screen.findByTestId('app-shell');
    await act(() => {
      window.dispatchEvent(new CustomEvent('kelv:unauthorized'));
    });
    expect(await screen.findByTestId('sign-in-notice')).toHaveTextContent('Please sign in again.');
  });

  it.each([
    ['a sign-out', () => bridge.emit('tray:signout')],
    ['a refused token', () => window.dispatchEvent(new CustomEvent('kelv:unauthorized'))],
  ])(
    'the sign-in screen after %s from the expanded window takes the collapsed size',
    async (_, leave) => {
      storeToken('tok');
      account({ consentVersion: 1 });
      const user = userEvent.setup();
      render(<App />);
      await screen.findByTestId('app-shell');
      await waitFor(() => expect(bridge.listenerCount('tray:signout')).toBe(1));
      await user.click(screen.getByTestId('toggle-expanded'));
      const sizes = () => bridge.callsOf('window.set_size');
      expect(sizes().at(-1)).toEqual({ width: 1120, height: 720 });
      const before = sizes().length;
      await act(() => leave());
      await screen.findByTestId('sign-in');
      await waitFor(() => expect(sizes().length).toBeGreaterThan(before));
      expect(sizes().at(-1)).toEqual({ width: 400, height: 680 });
    },
  );

  it('after signing out, signing in again runs the gate afresh', async () => {
    storeToken('tok');
    account({ consentVersion: 1 });
    service.route('POST', '/auth/login', () => json(200, { token: 'tok2' }));
    const user = userEvent.setup();
    render(<App />);
    await screen.findByTestId('app-shell');
    await waitFor(() => expect(bridge.listenerCount('tray:signout')).toBe(1));
    await act(() => bridge.emit('tray:signout'));
    await screen.findByTestId('sign-in');
    await user.type(screen.getByRole('textbox', { name: 'Email' }), 'ana@example.com');
    await user.type(screen.getByLabelText('Password'), 'pw');
    await user.click(screen.getByRole('button', { name: 'Log in' }));
    await screen.findByTestId('app-shell');
    // Each sign-in: the gate's check, then the main frame's refresh, which asks again.
    await waitFor(() => expect(service.requestsTo('GET', '/projects')).toHaveLength(2));
    const paths = service.requests
      .filter((r) => r.path === '/auth/me' || r.path === '/projects')
      .map((r) => r.path);
    expect(paths).toEqual([
      '/auth/me',
      '/projects',
      '/auth/me',
      '/auth/me',
      '/projects',
      '/auth/me',
    ]);
    expect(readToken()).toBe('tok2');
  });
});
