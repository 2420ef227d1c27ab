import { act, render, screen, waitFor } from '@testing-library/preact';
import userEvent from '@testing-library/user-event';
import { useEffect } from 'preact/hooks';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { KEYS } from '../src/state/storage';
import { readToken, storeToken } from '../src/state/token';
import { forgetParticipants, keepParticipants, participantsCanRest } from '../src/timer/rest';
import { useFrame, type SessionControl } from '../src/views/frame';
import { MainFrame } from '../src/views/MainFrame';
import { installFakeBridge, type FakeBridge } from './fakeBridge';
import { setWindowWidth } from './setup';

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge();
  storeToken('tok');
});

async function setup() {
  const onSignedOut = vi.fn();
  const view = render(<MainFrame onSignedOut={onSignedOut} />);
  // Tray handlers are subscribed in an effect, after the first paint.
  await waitFor(() => expect(bridge.listenerCount('tray:dashboard')).toBe(1));
  return { onSignedOut, view, user: userEvent.setup() };
}

const shell = () => screen.getByTestId('app-shell');
const toggle = () => screen.getByTestId('toggle-expanded');
const sizes = () => bridge.callsOf('window.set_size');

describe('expand and collapse', () => {
  it('the button toggles both ways and resizes the window', async () => {
    const { user } = await setup();
    expect(shell()).toHaveClass('is-collapsed');
    expect(screen.queryByTestId('dash-pane')).toBeNull();
    expect(toggle()).toHaveAccessibleName('Show dashboard');

    await user.click(toggle());
    expect(shell()).toHaveClass('is-expanded');
    expect(screen.getByTestId('dash-pane')).toBeInTheDocument();
    expect(toggle()).toHaveAccessibleName('Hide dashboard');

    await user.click(toggle());
    expect(shell()).toHaveClass('is-collapsed');
    expect(screen.queryByTestId('dash-pane')).toBeNull();
    expect(sizes()).toEqual([
      { width: 400, height: 680 },
      { width: 1120, height: 720 },
      { width: 400, height: 680 },
    ]);
  });

  it('a frame that opens after one closed expanded gives the window its collapsed size', async () => {
    // Signing out (or reloading from the crash screen) while expanded leaves the window wide.
    const first = await setup();
    await first.user.click(toggle());
    expect(sizes().at(-1)).toEqual({ width: 1120, height: 720 });
    first.view.unmount();

    const { user } = await setup();
    expect(shell()).toHaveClass('is-collapsed');
    expect(sizes().at(-1)).toEqual({ width: 400, height: 680 });
    // The first click on expand therefore changes what the member sees.
    await user.click(toggle());
    expect(sizes().at(-1)).toEqual({ width: 1120, height: 720 });
  });

  it('a failed resize still flips the layout', async () => {
    bridge.on('window.set_size', () => {
      throw 'Command window.set_size not allowed by ACL';
    });
    const { user } = await setup();
    await user.click(toggle());
    expect(shell()).toHaveClass('is-expanded');
  });

  it('shows no dashboard pane in a window narrower than 760 pixels', async () => {
    setWindowWidth(759);
    const { user } = await setup();
    await user.click(toggle());
    expect(shell()).toHaveClass('is-expanded');
    expect(screen.queryByTestId('dash-pane')).toBeNull();
  });

  it('"tray:dashboard" only ever expands', async () => {
    await setup();
    void act(() => bridge.emit('tray:dashboard'));
    expect(shell()).toHaveClass('is-expanded');
    void act(() => bridge.emit('tray:dashboard'));
    expect(shell()).toHaveClass('is-expanded');
    expect(sizes()).toEqual([
      { width: 400, height: 680 },
      { width: 1120, height: 720 },
    ]);
  });
});

describe('landmarks', () => {
  // A screen reader's "next landmark" and "next heading" keys must land somewhere in every layout:
  // one main landmark (the timer alone, or the dashboard beside it) and a level-one heading.
  it.each([
    ['collapsed', 'Timer', 1600, false, null],
    ['expanded', 'Dashboard', 1600, true, 'Timer'],
    ['expanded in a narrow window', 'Timer', 759, true, null],
  ])('%s: the main landmark is the %s', async (_, main, width, expand, beside) => {
    setWindowWidth(width);
    const { user } = await setup();
    if (expand) await user.click(toggle());
    expect(screen.getAllByRole('main')).toHaveLength(1);
    const landmark = screen.getByRole('main');
    if (main === 'Timer') expect(landmark).toHaveAccessibleName('Timer');
    else expect(landmark).toBe(screen.getByTestId('dash-pane'));
    if (beside) expect(screen.getByRole('complementary', { name: beside })).toBeInTheDocument();
    else expect(screen.queryByRole('complementary')).toBeNull();
    expect(screen.getByRole('heading', { level: 1, name: 'Kelvory' })).toBeInTheDocument();
  });
});

describe('a rest of the page', () => {
  it('the frame comes back expanded on the same tab, and the window keeps that size', async () => {
    const first = await setup();
    await first.user.click(toggle());
    await first.user.click(screen.getByRole('tab', { name: 'Reports' }));
    keepParticipants();
    first.view.unmount();

    await setup();
    expect(shell()).toHaveClass('is-expanded');
    expect(screen.getByRole('tab', { name: 'Reports' })).toHaveAttribute('aria-selected', 'true');
    expect(sizes().at(-1)).toEqual({ width: 1120, height: 720 });
    expect(window.localStorage.getItem(KEYS.frameRest)).toBeNull();
  });

  it.each([
    ['seen again without having rested', () => forgetParticipants()],
    ['left a malformed record', () => window.localStorage.setItem(KEYS.frameRest, '{"tab":"x"}')],
  ])('a frame %s opens collapsed as usual', async (_, meanwhile) => {
    const first = await setup();
    await first.user.click(toggle());
    keepParticipants();
    meanwhile();
    first.view.unmount();

    await setup();
    expect(shell()).toHaveClass('is-collapsed');
    expect(sizes().at(-1)).toEqual({ width: 400, height: 680 });
  });
});

describe('dashboard navigation', () => {
  it('has five tabs, the dashboard current at start, and switches views', async () => {
    const { user } = await setup();
    await user.click(toggle());
    const tabs = screen.getAllByRole('tab');
    expect(tabs.map((t) => t.textContent)).toEqual([
      'Dashboard',
      'Timesheets',
      'Activity',
      'Reports',
      'Projects',
    ]);
    expect(screen.getByRole('tab', { name: 'Dashboard' })).toHaveAttribute('aria-selected', 'true');
    expect(screen.getByRole('tabpanel')).toHaveAccessibleName('Dashboard');

    await user.click(screen.getByRole('tab', { name: 'Reports' }));
    expect(screen.getByRole('tab', { name: 'Reports' })).toHaveAttribute('aria-selected', 'true');
    expect(screen.getByRole('tab', { name: 'Dashboard' })).toHaveAttribute(
      'aria-selected',
      'false',
    );
    expect(screen.getByTestId('view-reports')).toBeInTheDocument();
  });

  it('arrow keys, Home and End move between tabs', async () => {
    const { user } = await setup();
    await user.click(toggle());
    await user.click(screen.getByRole('tab', { name: 'Dashboard' }));
    await user.keyboard('{ArrowRight}');
    expect(screen.getByRole('tab', { name: 'Timesheets' })).toHaveFocus();
    expect(screen.getByRole('tab', { name: 'Timesheets' })).toHaveAttribute(
      'aria-selected',
      'true',
    );
    await user.keyboard('{End}');
    expect(screen.getByRole('tab', { name: 'Projects' })).toHaveAttribute('aria-selected', 'true');
    await user.keyboard('{ArrowRight}');
    expect(screen.getByRole('tab', { name: 'Dashboard' })).toHaveAttribute('aria-selected', 'true');
    await user.keyboard('{ArrowLeft}{Home}');
    expect(screen.getByRole('tab', { name: 'Dashboard' })).toHaveFocus();
  });

  it('keeps the tab while collapsed and expanded again', async () => {
    const { user } = await setup();
    await user.click(toggle());
    await user.click(screen.getByRole('tab', { name: 'Activity' }));
    await user.click(toggle());
    await user.click(toggle());
    expect(screen.getByRole('tab', { name: 'Activity' })).toHaveAttribute('aria-selected', 'true');
  });
});

describe('sign-out', () => {
  it.each([
    [
      'the button',
      async (user: ReturnType<typeof userEvent.setup>) => {
        await user.click(toggle());
        await user.click(screen.getByRole('button', { name: 'Sign out' }));
      },
    ],
    [
      'the tray',
      async () => {
        void act(() => bridge.emit('tray:signout'));
      },
    ],
  ])('from %s removes the token, empties the core token and leaves', async (_name, trigger) => {
    const { user, onSignedOut } = await setup();
    await trigger(user);
    await waitFor(() => expect(onSignedOut).toHaveBeenCalledTimes(1));
    expect(readToken()).toBeNull();
    expect(bridge.callsOf('set_sync_auth')).toEqual([{ token: '', backend: expect.any(String) }]);
  });

  it('the button reads " Sign out" after a power sign', async () => {
    const { user } = await setup();
    await user.click(toggle());
    const button = screen.getByTestId('sign-out');
    expect(button.textContent).toBe(' Sign out');
    expect(button.querySelector('svg')).not.toBeNull();
  });

  function SessionProbe({ control }: { control: SessionControl }) {
    const frame = useFrame();
    useEffect(() => {
      frame.setSessionControl(control);
      return () => frame.setSessionControl(null);
      // eslint-disable-next-line react-hooks/exhaustive-deps -- a test probe that registers once on mount
    }, []);
    return null;
  }

  it.each([
    ['stops an active session first', true, undefined],
    ['goes ahead when stopping fails', true, new Error('end_capture failed')],
    ['does not stop when nothing runs', false, undefined],
  ])('%s', async (_name, active, failure) => {
    const steps: string[] = [];
    const control: SessionControl = {
      isActive: () => active,
      stopSession: vi.fn(async () => {
        steps.push(`stop with token ${readToken()}`);
        if (failure) throw failure;
      }),
    };
    const onSignedOut = vi.fn(() => steps.push('signed out'));
    render(
      <MainFrame onSignedOut={onSignedOut}>
        <SessionProbe control={control} />
      </MainFrame>,
    );
    await waitFor(() => expect(bridge.listenerCount('tray:signout')).toBe(1));
    void act(() => bridge.emit('tray:signout'));
    await waitFor(() => expect(onSignedOut).toHaveBeenCalled());
    expect(steps).toEqual(active ? ['stop with token tok', 'signed out'] : ['signed out']);
  });

  it('a sign-out under way keeps the page loaded', async () => {
    let finishStop!: () => void;
    const control: SessionControl = {
      isActive: () => true,
      stopSession: () => new Promise<void>((resolve) => (finishStop = resolve)),
    };
    const onSignedOut = vi.fn();
    render(
      <MainFrame onSignedOut={onSignedOut}>
        <SessionProbe control={control} />
      </MainFrame>,
    );
    await waitFor(() => expect(bridge.listenerCount('tray:signout')).toBe(1));
    expect(participantsCanRest()).toBe(true);
    void act(() => bridge.emit('tray:signout'));
    expect(participantsCanRest()).toBe(false);
    await act(async () => finishStop());
    await waitFor(() => expect(onSignedOut).toHaveBeenCalled());
  });

  it('a second sign-out while the first runs does nothing more', async () => {
    const { onSignedOut } = await setup();
    void act(() => {
      bridge.emit('tray:signout');
      bridge.emit('tray:signout');
    });
    await waitFor(() => expect(onSignedOut).toHaveBeenCalled());
    await new Promise((r) => setTimeout(r, 10));
    expect(onSignedOut).toHaveBeenCalledTimes(1);
  });
});

it('drops its tray subscriptions when it closes', async () => {
  const { view } = await setup();
  view.unmount();
  expect(bridge.listenerCount('tray:dashboard')).toBe(0);
  expect(bridge.listenerCount('tray:signout')).toBe(0);
});

it('a frame that closed while its session stopped leaves a newer sign-in alone', async () => {
  let finishStop!: () => void;
  const control: SessionControl = {
    isActive: () => true,
    stopSession: () => new Promise<void>((resolve) => (finishStop = resolve)),
  };
  function Probe() {
    const frame = useFrame();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- a test probe that registers once on mount
    useEffect(() => frame.setSessionControl(control), []);
    return null;
  }
  const onSignedOut = vi.fn();
  const view = render(
    <MainFrame onSignedOut={onSignedOut}>
      <Probe />
    </MainFrame>,
  );
  await waitFor(() => expect(bridge.listenerCount('tray:signout')).toBe(1));
  void act(() => bridge.emit('tray:signout'));
  view.unmount();
  storeToken('signed-in-again');
  await act(async () => finishStop());
  expect(readToken()).toBe('signed-in-again');
  expect(onSignedOut).not.toHaveBeenCalled();
});
