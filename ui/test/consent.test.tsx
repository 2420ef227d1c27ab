import { render, screen, waitFor } from '@testing-library/preact';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { KEYS } from '../src/state/storage';
import { storeToken } from '../src/state/token';
import { Consent } from '../src/views/Consent';
import { installFakeBridge, type FakeBridge } from './fakeBridge';
import { installFakeFetch, json, networkFailure, type FakeFetch } from './fakeFetch';

let bridge: FakeBridge;
let service: FakeFetch;
beforeEach(() => {
  bridge = installFakeBridge();
  service = installFakeFetch();
  storeToken('tok');
});

function settings(screenshotsPerBlock: number, blurScreenshots: boolean) {
  service.route('GET', '/orgs/settings', () =>
    json(200, { screenshotsPerBlock, blurScreenshots, idleTimeoutMinutes: 5 }),
  );
}

function setup() {
  const onAccepted = vi.fn();
  const onDeclined = vi.fn();
  render(<Consent onAccepted={onAccepted} onDeclined={onDeclined} />);
  return { onAccepted, onDeclined, user: userEvent.setup() };
}

const acceptButton = () => screen.getByTestId('consent-accept');
const declineButton = () => screen.getByRole('button', { name: 'Decline & sign out' });

describe('consent screen', () => {
  it.each([
    [3, true, '3 screenshots of all your monitors per 10-minute block, blurred.'],
    [1, false, '1 screenshot of all your monitors per 10-minute block.'],
    [2, false, '2 screenshots of all your monitors per 10-minute block.'],
    [1, true, '1 screenshot of all your monitors per 10-minute block, blurred.'],
    [0, true, 'Screenshots are turned off for your organization.'],
  ])('%i per block, blur %s: "%s"', async (shots, blur, line) => {
    settings(shots, blur);
    setup();
    await waitFor(() => expect(acceptButton()).toBeEnabled());
    expect(screen.getByTestId('consent-screenshots')).toHaveTextContent(
      new RegExp(`^${line.replace(/[.]/g, '\\.')}$`),
    );
  });

  it('says what is collected, word for word', async () => {
    settings(3, true);
    setup();
    await waitFor(() => expect(acceptButton()).toBeEnabled());
    expect(screen.getByRole('heading', { name: 'Before you start tracking' })).toBeInTheDocument();
    expect(
      screen.getByText(
        'Kelvory records work activity only while the timer is running. It is never hidden — you can always see when it’s on. Here’s exactly what’s collected:',
      ),
    ).toBeInTheDocument();
    const items = screen.getAllByRole('listitem').map((li) => li.textContent);
    expect(items).toEqual([
      '🖥️Screenshots. 3 screenshots of all your monitors per 10-minute block, blurred.',
      '⌨️Activity level. How often you use the keyboard and mouse — timing and intensity only. Kelvory never records what you type or your keystrokes.',
      '🪟Apps & websites. The names of the apps you use and the domains of the websites you visit while tracking (not full URLs).',
      '💻Device. A device identifier so your time is attributed to this computer.',
    ]);
    expect(screen.getByText('never').tagName).toBe('EM');
    expect(
      screen.getByText(
        'This data is visible to your organization’s admins on the Kelvory dashboard and is used to measure worked time and productivity. Capture stops the moment you stop the timer or quit the app.',
      ),
    ).toBeInTheDocument();
    expect(acceptButton()).toHaveTextContent('I understand and agree');
  });

  it('cannot be accepted while the settings failed to load; declining still works', async () => {
    service.route('GET', '/orgs/settings', () => json(500, { error: 'down' }));
    const { user, onDeclined } = setup();
    await waitFor(() => expect(service.requestsTo('GET', '/orgs/settings')).toHaveLength(1));
    await Promise.resolve();
    expect(screen.getByTestId('consent-screenshots')).toHaveTextContent(
      '1 screenshot of all your monitors per 10-minute block.',
    );
    expect(acceptButton()).toBeDisabled();
    expect(declineButton()).toBeEnabled();
    await user.click(declineButton());
    await waitFor(() => expect(onDeclined).toHaveBeenCalled());
  });

  it('accepting saves the consent on the service and on this device', async () => {
    settings(1, false);
    let answer!: (r: Response) => void;
    service.route('POST', '/auth/consent', () => new Promise<Response>((r) => (answer = r)));
    const { user, onAccepted } = setup();
    await waitFor(() => expect(acceptButton()).toBeEnabled());
    await user.click(acceptButton());

    expect(acceptButton()).toHaveTextContent('Saving…');
    expect(acceptButton()).toBeDisabled();
    expect(declineButton()).toBeDisabled();
    expect(service.requestsTo('POST', '/auth/consent')[0]!.body).toEqual({ version: 1 });

    answer(json(200, {}));
    await waitFor(() => expect(onAccepted).toHaveBeenCalledTimes(1));
    expect(window.localStorage.getItem(KEYS.consent)).toBe('1');
  });

  it('a failed save shows the error and lets the member try again', async () => {
    settings(1, false);
    service.route('POST', '/auth/consent', () =>
      json(500, { error: 'Could not reach the database' }),
    );
    const { user, onAccepted } = setup();
    await waitFor(() => expect(acceptButton()).toBeEnabled());
    await user.click(acceptButton());
    expect(await screen.findByRole('alert')).toHaveTextContent('Could not reach the database');
    expect(acceptButton()).toBeEnabled();
    expect(window.localStorage.getItem(KEYS.consent)).toBeNull();
    expect(onAccepted).not.toHaveBeenCalled();
  });

  it('an offline save shows the network message after the retries', async () => {
    settings(1, false);
    service.route('POST', '/auth/consent', () =>
      networkFailure('Could not connect to the server.'),
    );
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    const { onAccepted } = setup();
    await vi.waitFor(() => expect(acceptButton()).toBeEnabled());
    acceptButton().click();
    await vi.advanceTimersByTimeAsync(2400);
    await vi.waitFor(() =>
      expect(screen.getByRole('alert')).toHaveTextContent('Could not connect to the server.'),
    );
    expect(onAccepted).not.toHaveBeenCalled();
  });

  it('declining removes the token, tells the core, and signs out', async () => {
    settings(1, false);
    const { user, onDeclined } = setup();
    await user.click(declineButton());
    await waitFor(() => expect(onDeclined).toHaveBeenCalledTimes(1));
    expect(window.localStorage.getItem(KEYS.token)).toBeNull();
    expect(bridge.callsOf('set_sync_auth')).toEqual([{ token: '', backend: expect.any(String) }]);
    expect(window.localStorage.getItem(KEYS.consent)).toBeNull();
  });
});
