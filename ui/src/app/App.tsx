/**
 * The application root: signed out (sign-in screen) or signed in (the gate), and the reactions to a
 * refused token. The periodic update check runs from here, signed in or not, and the update
 * dialog, when an offer arrives, shows over everything.
 */
import { useEffect, useRef, useState } from 'preact/hooks';
import { invokeShell } from '../bridge/bridge';
import { WINDOW_EVENTS } from '../bridge/names';
import { WINDOW_COLLAPSED } from '../config';
import { SIGN_IN_AGAIN, type UnauthorizedDetail } from '../service/client';
import { pushSyncAuth } from '../service/desktop';
import { readToken } from '../state/token';
import { startPeriodicUpdateCheck, type UpdateOffer } from '../updates/updates';
import { SignIn } from '../views/SignIn';
import { UpdateDialog } from '../views/UpdateDialog';
import { Gate } from './Gate';

export function App() {
  const [signedIn, setSignedIn] = useState(() => readToken() !== null);
  const [notice, setNotice] = useState<string | null>(null);
  const [update, setUpdate] = useState<UpdateOffer | null>(null);

  // Leaving the signed-in state (sign-out, a refused token, declined consent) may leave the window
  // at the dashboard's size; the sign-in screen has the collapsed one. At start-up the window has
  // it already.
  const wasSignedIn = useRef(signedIn);
  useEffect(() => {
    if (wasSignedIn.current && !signedIn) {
      invokeShell('window.set_size', WINDOW_COLLAPSED).catch(() => {
        // The sign-in card is centred in whatever size the window keeps.
      });
    }
    wasSignedIn.current = signedIn;
  }, [signedIn]);

  useEffect(() => {
    const onUpdateFound = (event: Event) => {
      const offer = (event as CustomEvent<UpdateOffer | undefined>).detail;
      if (offer && typeof offer.version === 'string') setUpdate(offer);
    };
    window.addEventListener(WINDOW_EVENTS.updateFound, onUpdateFound);
    // Once per page life, however often the root is set up.
    startPeriodicUpdateCheck();
    return () => window.removeEventListener(WINDOW_EVENTS.updateFound, onUpdateFound);
  }, []);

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

  return (
    <div class="app-root" data-testid="app" data-signed-in={signedIn ? 'true' : 'false'}>
      {update && <UpdateDialog offer={update} onClose={() => setUpdate(null)} />}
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
