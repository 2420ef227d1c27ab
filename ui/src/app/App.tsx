/**
 * The application root: signed out (sign-in screen) or signed in (the gate), and the reactions to a
 * refused token. The update dialog, when it arrives, shows over everything.
 */
import { useEffect, useState } from 'preact/hooks';
import { WINDOW_EVENTS } from '../bridge/names';
import { SIGN_IN_AGAIN, type UnauthorizedDetail } from '../service/client';
import { pushSyncAuth } from '../service/desktop';
import { readToken } from '../state/token';
import { SignIn } from '../views/SignIn';
import { Gate } from './Gate';

export function App() {
  const [signedIn, setSignedIn] = useState(() => readToken() !== null);
  const [notice, setNotice] = useState<string | null>(null);

  useEffect(() => {
    const onUnauthorized = (event: Event) => {
      // The token is already gone; the core hears of it as an empty token.
      void pushSyncAuth();
      const message = (event as CustomEvent<UnauthorizedDetail | undefined>).detail?.message;
      setNotice(message || SIGN_IN_AGAIN);
      setSignedIn(false);
    };
    window.addEventListener(WINDOW_EVENTS.unauthorized, onUnauthorized);
    return () => window.removeEventListener(WINDOW_EVENTS.unauthorized, onUnauthorized);
  }, []);

  // The periodic update check and its dialog ("kelv:update-found") are mounted here too, once
  // they exist; they run signed in or not.
  return (
    <div class="app-root" data-testid="app" data-signed-in={signedIn ? 'true' : 'false'}>
      {signedIn ? (
        <Gate onSignedOut={() => setSignedIn(false)} />
      ) : (
        <SignIn
          notice={notice}
          onSignedIn={() => {
            setNotice(null);
            setSignedIn(true);
          }}
        />
      )}
    </div>
  );
}
