/** The sign-in screen: e-mail and password against the service, then the signed-in state. */
import { useEffect, useState } from 'preact/hooks';
import { invoke } from '../bridge/bridge';
import { NOTIFICATION_TITLE, SERVICE_BASE_URL, isPlaceholderService, serviceHost } from '../config';
import { messageOr } from '../lib/errors';
import { login } from '../service/api';
import { ApiError } from '../service/client';
import { notifyDesktop } from '../service/desktop';
import { claimLocalSessions } from '../state/localSessions';
import { storeToken } from '../state/token';
import { EyeIcon, EyeOffIcon } from '../components/icons';
import { LightRays } from './LightRays';

/** An answer that came but carried no token. */
class NoToken extends Error {}

/** What the member reads when the service gave no answer at all (the engine says only "Load failed"). */
export function unreachableText(origin: string): string {
  return `Kelvory could not reach its service at ${serviceHost(origin)}. Check your internet connection; if it keeps happening, ask your administrator.`;
}

interface Props {
  notice: string | null;
  onSignedIn: () => void;
}

export function SignIn({ notice, onSignedIn }: Props) {
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [showPassword, setShowPassword] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [deviceId, setDeviceId] = useState<string | null>(null);

  useEffect(() => {
    // Start-up benchmarks read this mark: the moment the sign-in form is on screen and usable.
    performance.mark?.('kelv:sign-in-ready');
  }, []);

  useEffect(() => {
    let live = true;
    invoke('get_device_id').then(
      (id) => live && typeof id === 'string' && setDeviceId(id),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  const development = isPlaceholderService(SERVICE_BASE_URL);

  const submit = async (event: Event) => {
    event.preventDefault();
    if (busy) return;
    setError(null);
    setBusy(true);
    try {
      const answer = await login(email, password);
      const token = answer?.token;
      if (typeof token !== 'string' || token === '') throw new NoToken('Login failed');
      storeToken(token);
      claimLocalSessions(email);
      void notifyDesktop(NOTIFICATION_TITLE, `Signed in as ${email}`);
      onSignedIn();
    } catch (failure) {
      // The service's own refusal is shown as it is; a request that got no answer is explained.
      const answered = failure instanceof ApiError || failure instanceof NoToken;
      setError(answered ? messageOr(failure, 'Login failed') : unreachableText(SERVICE_BASE_URL));
      setBusy(false);
    }
  };

  return (
    <div class="signin" data-testid="sign-in">
      <LightRays />
      <main class="signin__center">
        <form class="card signin__card" onSubmit={submit} aria-labelledby="signin-title">
          <img
            class="brand-badge"
            src="/brand/icon-badge.svg"
            alt="Kelvory"
            width={56}
            height={56}
          />
          <h1 id="signin-title" class="card__title">
            Welcome back
          </h1>
          <p
            class={notice ? 'signin__notice' : 'card__lead'}
            data-testid="sign-in-notice"
            role={notice ? 'status' : undefined}
          >
            {notice ?? 'Sign in to start tracking.'}
          </p>

          <div class="field">
            <input
              class="field__input"
              type="email"
              name="email"
              required
              autocomplete="username"
              placeholder="name@company.com"
              aria-label="Email"
              data-testid="sign-in-email"
              value={email}
              onInput={(e) => setEmail(e.currentTarget.value)}
            />
          </div>
          <div class="field field--with-action">
            <input
              class="field__input"
              type={showPassword ? 'text' : 'password'}
              name="password"
              required
              autocomplete="current-password"
              placeholder="Password"
              aria-label="Password"
              data-testid="sign-in-password"
              value={password}
              onInput={(e) => setPassword(e.currentTarget.value)}
            />
            <button
              type="button"
              class="field__action"
              aria-label={showPassword ? 'Hide password' : 'Show password'}
              title={showPassword ? 'Hide password' : 'Show password'}
              aria-pressed={showPassword}
              data-testid="sign-in-toggle-password"
              onClick={() => setShowPassword((v) => !v)}
            >
              {showPassword ? <EyeOffIcon /> : <EyeIcon />}
            </button>
          </div>

          {development && (
            <p class="signin__notice" data-testid="sign-in-development">
              Development build: {serviceHost(SERVICE_BASE_URL)} is a placeholder address, so
              signing in cannot work.
            </p>
          )}

          <p class="error-line" role="alert" data-testid="sign-in-error">
            {error}
          </p>

          <button
            type="submit"
            class="btn btn--primary btn--block"
            disabled={busy}
            data-testid="sign-in-submit"
          >
            {busy ? 'Signing in…' : 'Log in'}
          </button>
        </form>
        <footer class="signin__footer">
          {deviceId && (
            <span class="device-line">
              <span class="device-line__label">Device</span>{' '}
              <code data-testid="device-id">{deviceId}</code>
            </span>
          )}
        </footer>
      </main>
    </div>
  );
}
