/**
 * The signed-in state's gate: checks the token with the service and whether consent was given,
 * then shows the consent screen or the main frame. Runs afresh each time a sign-in begins.
 */
import { useEffect, useState } from 'preact/hooks';
import { CONSENT_VERSION } from '../config';
import { getAccount } from '../service/api';
import { ApiError } from '../service/client';
import { pushSyncAuth } from '../service/desktop';
import { readConsentAccepted } from '../state/settings';
import { storeToken } from '../state/token';
import { restRecordWaiting } from '../timer/rest';
import { Consent } from '../views/Consent';
import { TimerFrame } from '../views/timer/TimerFrame';
import { LoadingMark } from './LoadingMark';

export type GateState = 'checking' | 'needed' | 'ok';

export function Gate({ onSignedOut }: { onSignedOut: () => void }) {
  // A page loaded again after a rest passed this gate before, and the core holds the member's
  // tray actions until the timer asks for its session back: the frame opens at once, without
  // waiting for a service that may be out of reach. The check still runs and has the last word.
  const [state, setState] = useState<GateState>(() => (restRecordWaiting() ? 'ok' : 'checking'));

  useEffect(() => {
    let live = true;
    void (async () => {
      await pushSyncAuth();
      try {
        const account = await getAccount();
        // Signed out meanwhile: a renewed token must not bring the old sign-in back.
        if (!live) return;
        if (typeof account?.token === 'string' && account.token !== '') {
          storeToken(account.token);
          await pushSyncAuth();
        }
        const version = account?.consentVersion;
        setState(typeof version === 'number' && version >= CONSENT_VERSION ? 'ok' : 'needed');
      } catch (error) {
        if (!live) return;
        // A refused token is handled by the root's unauthorised flow.
        if (error instanceof ApiError && error.status === 401) return;
        // No answer (offline start): rely on what this device remembers.
        setState(readConsentAccepted() ? 'ok' : 'needed');
      }
    })();
    return () => {
      live = false;
    };
  }, []);

  if (state === 'checking') return <LoadingMark />;
  if (state === 'needed')
    return <Consent onAccepted={() => setState('ok')} onDeclined={onSignedOut} />;
  return <TimerFrame onSignedOut={onSignedOut} />;
}
