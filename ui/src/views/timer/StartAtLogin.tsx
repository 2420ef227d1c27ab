/**
 * The "Start at login" switch of the footer's settings. The core owns the state (an autostart
 * entry in the user's configuration directory), so the switch reads it from there when it is
 * shown and writes every change straight back; nothing about it is kept in the page's storage.
 */
import { useEffect, useState } from 'preact/hooks';
import { invoke } from '../../bridge/bridge';
import { messageOr } from '../../lib/errors';

type Status = 'loading' | 'ready' | 'saving' | 'unavailable';

export function StartAtLogin() {
  const [enabled, setEnabled] = useState(false);
  const [status, setStatus] = useState<Status>('loading');
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    invoke('get_start_at_login').then(
      (on) => {
        if (!live) return;
        setEnabled(on === true);
        setStatus('ready');
      },
      (reason: unknown) => {
        if (!live) return;
        setStatus('unavailable');
        setError(messageOr(reason, 'The setting could not be read.'));
      },
    );
    return () => {
      live = false;
    };
  }, []);

  async function change(next: boolean) {
    setStatus('saving');
    setError(null);
    try {
      await invoke('set_start_at_login', { enabled: next });
      setEnabled(next);
    } catch (reason) {
      // The entry is as it was; the switch shows that state, not the one asked for.
      setError(messageOr(reason, 'The setting could not be changed.'));
    }
    setStatus('ready');
  }

  return (
    <div class="start-at-login">
      <label class="reminders__item">
        <input
          type="checkbox"
          role="switch"
          data-testid="start-at-login"
          checked={enabled}
          aria-checked={enabled}
          disabled={status !== 'ready'}
          onChange={(e) => {
            const next = e.currentTarget.checked;
            // The box shows the stored state until the core has accepted the change.
            e.currentTarget.checked = enabled;
            void change(next);
          }}
        />
        <span>Start at login</span>
      </label>
      {error !== null && (
        <p class="start-at-login__error" role="alert" data-testid="start-at-login-error">
          {error}
        </p>
      )}
    </div>
  );
}
