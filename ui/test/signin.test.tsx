import { render, screen, waitFor } from '@testing-library/preact';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { KEYS } from '../src/state/storage';
import { SignIn } from '../src/views/SignIn';
import { installFakeBridge, type FakeBridge } from './fakeBridge';
import { SERVICE_BASE_URL } from '../src/config';
import { installFakeFetch, json, networkFailure, type FakeFetch } from './fakeFetch';

let bridge: FakeBridge;
let service: FakeFetch;
beforeEach(() => {
  bridge = installFakeBridge({ get_device_id: () => '6f1c2a9e-3b7d-4c55-9a0e-1d2f3a4b5c6d' });
  service = installFakeFetch();
});

function setup(notice: string | null = null) {
  const onSignedIn = vi.fn();
  const user = userEvent.setup();
  render(<SignIn notice={notice} onSignedIn={onSignedIn} />);
  const email = screen.getByRole('textbox', { name: 'Email' });
  const password = screen.getByLabelText('Password');
  const submit = screen.getByRole('button', { name: 'Log in' });
  return { onSignedIn, user, email, password, submit };
}

describe('sign-in screen', () => {
  it('shows the card texts, and the notice in place of the greeting line', () => {
    const { email, password } = setup();
    expect(screen.getByRole('img', { name: 'Kelvory' })).toHaveAttribute(
      'src',
      '/brand/icon-badge.svg',
    );
    expect(screen.getByRole('heading', { name: 'Welcome back' })).toBeInTheDocument();
    expect(screen.getByTestId('sign-in-notice')).toHaveTextContent(/^Sign in to start tracking\.$/);
    expect(email).toHaveAttribute('type', 'email');
    expect(email).toBeRequired();
    expect(password).toBeRequired();
    expect(password).toHaveAttribute('placeholder', 'Password');
  });

  it('shows a notice instead of the greeting line', () => {
    setup('Your session expired — please sign in again.');
    expect(screen.getByTestId('sign-in-notice')).toHaveTextContent(
      /^Your session expired — please sign in again\.$/,
    );
  });

  it('shows the device id from the core', async () => {
    setup();
    expect(await screen.findByTestId('device-id')).toHaveTextContent(
      /^6f1c2a9e-3b7d-4c55-9a0e-1d2f3a4b5c6d$/,
    );
  });

  it('leaves the device line out when the core cannot say', async () => {
    bridge.on('get_device_id', () => {
      throw 'no app data dir: no home';
    });
    setup();
    await waitFor(() => expect(bridge.callsOf('get_device_id')).toHaveLength(1));
    expect(screen.queryByTestId('device-id')).toBeNull();
  });

  it('shows and hides the password', async () => {
    const { user, password } = setup();
    expect(password).toHaveAttribute('type', 'password');
    await user.click(screen.getByRole('button', { name: 'Show password' }));
    expect(password).toHaveAttribute('type', 'text');
    await user.click(screen.getByRole('button', { name: 'Hide password' }));
    expect(password).toHaveAttribute('type', 'password');
  });

  it('signs in: stores the token, claims the local cache, notifies, enters', async () => {
    let answer!: (r: Response) => void;
    service.route(
      'POST',
      '/auth/login',
      () => new Promise<Response>((resolve) => (answer = resolve)),
    );
    window.localStorage.setItem(
      KEYS.localSessions,
      '[{"id":"x","startedAt":"2024-01-01T00:00:00.000Z"}]',
    );
    window.localStorage.setItem(KEYS.localSessionsOwner, 'someone@else.com');
    const { user, email, password, submit, onSignedIn } = setup();

    await user.type(email, 'Ana.Lee@Example.com');
    await user.type(password, 's3cret pw');
    await user.click(submit);

    expect(await screen.findByRole('button', { name: 'Signing in…' })).toBeDisabled();
    expect(service.requestsTo('POST', '/auth/login')[0]!.body).toEqual({
      email: 'Ana.Lee@Example.com',
      password: 's3cret pw',
    });
    answer(json(200, { token: 'tok-1' }));

    await waitFor(() => expect(onSignedIn).toHaveBeenCalledTimes(1));
    expect(window.localStorage.getItem(KEYS.token)).toBe('tok-1');
    expect(window.localStorage.getItem(KEYS.localSessionsOwner)).toBe('ana.lee@example.com');
    expect(window.localStorage.getItem(KEYS.localSessions)).toBeNull();
    expect(bridge.callsOf('notify_os')).toEqual([
      { title: 'Kelvory', body: 'Signed in as Ana.Lee@Example.com' },
    ]);
  });

  it.each([
    [
      'the service error text',
      () => json(401, { error: 'Invalid email or password' }, 'Unauthorized'),
      'Invalid email or password',
    ],
    ['"Login failed" when the answer has no token', () => json(200, { ok: true }), 'Login failed'],
  ])('shows %s and stays', async (_name, respond, message) => {
    service.route('POST', '/auth/login', respond);
    const { user, email, password, submit, onSignedIn } = setup();
    await user.type(email, 'ana@example.com');
    await user.type(password, 'wrong');
    await user.click(submit);

    expect(await screen.findByRole('alert')).toHaveTextContent(message);
    expect(screen.getByRole('button', { name: 'Log in' })).toBeEnabled();
    expect(onSignedIn).not.toHaveBeenCalled();
    expect(window.localStorage.getItem(KEYS.token)).toBeNull();
    expect(bridge.callsOf('notify_os')).toEqual([]);
  });

  it("names the service and what to do when no answer comes, not the engine's words", async () => {
    service.route('POST', '/auth/login', () => networkFailure('Load failed'));
    const { user, email, password, submit, onSignedIn } = setup();
    await user.type(email, 'ana@example.com');
    await user.type(password, 'secret');
    await user.click(submit);

    const host = new URL(SERVICE_BASE_URL).host;
    await waitFor(
      () =>
        expect(screen.getByRole('alert')).toHaveTextContent(
          `Kelvory could not reach its service at ${host}. Check your internet connection; if it keeps happening, ask your administrator.`,
        ),
      { timeout: 5000 },
    );
    expect(screen.getByRole('alert')).not.toHaveTextContent('Load failed');
    expect(onSignedIn).not.toHaveBeenCalled();
    expect(screen.queryByTestId('sign-in-development')).toBeNull();
  });

  it('clears the previous error when submitting again', async () => {
    let n = 0;
    service.route('POST', '/auth/login', () =>
      ++n === 1
        ? json(401, { error: 'Invalid email or password' })
        : new Promise<Response>(() => {}),
    );
    const { user, email, password, submit } = setup();
    await user.type(email, 'ana@example.com');
    await user.type(password, 'x');
    await user.click(submit);
    expect(await screen.findByRole('alert')).toHaveTextContent('Invalid email or password');
    await user.click(screen.getByRole('button', { name: 'Log in' }));
    await waitFor(() => expect(screen.getByRole('alert')).toBeEmptyDOMElement());
  });

  it('sends nothing while a required field is empty or the e-mail is malformed', async () => {
    const { user, email, password, submit } = setup();
    await user.click(submit);
    await user.type(email, 'not-an-email');
    await user.type(password, 'pw');
    await user.click(submit);
    expect(service.requests).toEqual([]);
  });
});
