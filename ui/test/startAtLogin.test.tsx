/**
 * The "Start at login" switch: it shows what the core reports, writes every change through the
 * core, keeps the real state when a change fails, and sits in the footer's settings.
 */
import { act, render, screen, within } from '@testing-library/preact';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { StartAtLogin } from '../src/views/timer/StartAtLogin';
import { installFakeBridge, type FakeBridge } from './fakeBridge';
import { openTimer, project } from './timerHarness';

/** Lets the bridge's answers arrive. */
async function settle(): Promise<void> {
  for (let i = 0; i < 3; i++) await act(async () => await Promise.resolve());
}

/** A fake core that keeps the switch's state the way the autostart entry would. */
function coreWithEntry(initial: boolean): FakeBridge & { entry: () => boolean } {
  let entry = initial;
  const bridge = installFakeBridge({
    get_start_at_login: () => entry,
    set_start_at_login: (args) => {
      entry = args.enabled === true;
      return null;
    },
  });
  return Object.assign(bridge, { entry: () => entry });
}

const theSwitch = () => screen.getByRole('switch', { name: 'Start at login' });

describe('Start at login', () => {
  afterEach(() => {
    vi.useRealTimers();
    delete window.kelvBridge;
  });

  it.each([
    [false, 'off by default'],
    [true, 'on when the entry is in place'],
  ])('shows the core’s state (%s: %s)', async (initial) => {
    coreWithEntry(initial);
    render(<StartAtLogin />);
    expect(theSwitch()).toBeDisabled();
    await settle();
    expect(theSwitch()).toBeEnabled();
    expect(theSwitch()).toHaveProperty('checked', initial);
  });

  it('turns on and off through the core', async () => {
    const user = userEvent.setup();
    const core = coreWithEntry(false);
    render(<StartAtLogin />);
    await settle();

    await user.click(theSwitch());
    await settle();
    expect(core.callsOf('set_start_at_login')).toEqual([{ enabled: true }]);
    expect(core.entry()).toBe(true);
    expect(theSwitch()).toHaveProperty('checked', true);

    await user.click(theSwitch());
    await settle();
    expect(core.callsOf('set_start_at_login')).toEqual([{ enabled: true }, { enabled: false }]);
    expect(core.entry()).toBe(false);
    expect(theSwitch()).toHaveProperty('checked', false);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('keeps the real state and says why when the core refuses a change', async () => {
    const user = userEvent.setup();
    const core = coreWithEntry(false);
    core.on('set_start_at_login', () => {
      throw 'could not write /home/m/.config/autostart/com.kelv.tracker.desktop: Permission denied';
    });
    render(<StartAtLogin />);
    await settle();

    await user.click(theSwitch());
    await settle();
    expect(theSwitch()).toHaveProperty('checked', false);
    expect(theSwitch()).toBeEnabled();
    expect(screen.getByRole('alert').textContent).toContain('Permission denied');

    // A later success clears the message.
    core.on('set_start_at_login', () => null);
    await user.click(theSwitch());
    await settle();
    expect(theSwitch()).toHaveProperty('checked', true);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('stays disabled with the reason when the state cannot be read', async () => {
    const core = installFakeBridge({
      get_start_at_login: () => {
        throw 'home directory not found';
      },
    });
    render(<StartAtLogin />);
    await settle();
    expect(theSwitch()).toBeDisabled();
    expect(screen.getByRole('alert').textContent).toBe('home directory not found');
    expect(core.callsOf('set_start_at_login')).toEqual([]);
  });

  it('is one of the footer’s settings', async () => {
    await openTimer({
      projects: [project('p1', 'Alpha')],
      handlers: { get_start_at_login: () => true },
    });
    await act(async () => {
      screen.getByRole('button', { name: 'Reminders' }).click();
    });
    await settle();
    const panel = screen.getByRole('region', { name: 'Reminders' });
    expect(within(panel).getByRole('switch', { name: 'Start at login' })).toHaveProperty(
      'checked',
      true,
    );
  });
});
