import { render, screen } from '@testing-library/preact';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { CrashGuard } from '../src/app/CrashGuard';

function Broken(): never {
  throw new Error('projects.map is not a function');
}

describe('crash screen', () => {
  it('replaces the page when drawing fails, logs the fault and offers a reload', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    const reload = vi.fn();
    render(
      <CrashGuard onReload={reload}>
        <p>before</p>
        <Broken />
      </CrashGuard>,
    );

    expect(screen.queryByText('before')).toBeNull();
    expect(screen.getByRole('heading', { name: 'Something in the app broke' })).toBeInTheDocument();
    const line = screen.getByText('Your time is still being tracked.');
    expect(line.tagName).toBe('STRONG');
    expect(line.parentElement!.textContent).toBe(
      'Your time is still being tracked. The timer, activity and screenshots run outside this window and were not affected.',
    );
    expect(
      screen.getByText('Reloading gets the window back. Nothing is lost.'),
    ).toBeInTheDocument();

    const details = screen.getByText('Technical details').closest('details')!;
    expect(details.open).toBe(false);
    expect(details).toHaveTextContent('projects.map is not a function');

    expect(log).toHaveBeenCalledWith(
      '[kelv] render error',
      expect.objectContaining({ message: 'projects.map is not a function' }),
      expect.any(String),
    );

    await userEvent.setup().click(screen.getByRole('button', { name: 'Reload Kelvory' }));
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it('draws its children while nothing fails', () => {
    render(
      <CrashGuard>
        <p>fine</p>
      </CrashGuard>,
    );
    expect(screen.getByText('fine')).toBeInTheDocument();
    expect(screen.queryByTestId('crash')).toBeNull();
  });
});
