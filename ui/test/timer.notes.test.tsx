/**
 * Notes and reminders through the rendered frame: the note dialog, the reminder switches and the
 * reminder when nobody tracks in working hours. Fake bridge, fake service, fake timers.
 */
import { fireEvent, screen, within } from '@testing-library/preact';
import { describe, expect, it } from 'vitest';
import { KEYS } from '../src/state/storage';
import { json } from './fakeFetch';
import {
  advance,
  emit,
  notes,
  openTimer,
  requests,
  text,
  type Harness,
  ALPHA,
  stored,
  click,
  startAlpha,
} from './timerHarness';

describe('notes', () => {
  it('the tray opens the dialog only while tracking; a note is saved trimmed and refreshes', async () => {
    const h = await openTimer({ projects: [ALPHA] });
    await emit(h, 'tray:note');
    expect(screen.queryByTestId('note-dialog')).toBeNull();
    const id = await startAlpha(h);
    h.service.route('POST', `/sessions/${id}/notes`, () => json(201, {}));
    await emit(h, 'tray:note');
    const dialog = screen.getByRole('dialog', { name: 'Add a time note' });
    const area = within(dialog).getByPlaceholderText('What are you working on?');
    expect(area).toHaveFocus();
    expect(area).toHaveAttribute('maxLength', '500');
    const save = within(dialog).getByRole('button', { name: 'Save note' });
    fireEvent.input(area, { target: { value: '   ' } });
    expect(save).toBeDisabled();
    fireEvent.input(area, { target: { value: '  Release notes \n' } });
    const refreshes = requests(h.service, 'GET', '/projects').length;
    await click(save);
    expect(requests(h.service, 'POST', `/sessions/${id}/notes`)[0]!.body).toEqual({
      body: 'Release notes',
    });
    expect(screen.queryByTestId('note-dialog')).toBeNull();
    expect(requests(h.service, 'GET', '/projects')).toHaveLength(refreshes + 1);
  });

  it('a failed note shows its message; a click outside closes the dialog', async () => {
    const h = await openTimer({ projects: [ALPHA] });
    const id = await startAlpha(h);
    h.service.route('POST', `/sessions/${id}/notes`, () => json(500, {}, 'Internal Server Error'));
    await click(screen.getByRole('button', { name: 'Add a note' }));
    fireEvent.input(screen.getByTestId('note-text'), { target: { value: 'x' } });
    await click(screen.getByTestId('note-save'));
    expect(text('timer-error')).toBe('Internal Server Error');

    await click(screen.getByRole('button', { name: 'Add a note' }));
    await click(screen.getByTestId('note-overlay'));
    expect(screen.queryByTestId('note-dialog')).toBeNull();
  });

  it('Escape in the dialog closes it; Escape in the close question over it leaves it open', async () => {
    const h = await openTimer({ projects: [ALPHA] });
    await startAlpha(h);
    await click(screen.getByRole('button', { name: 'Add a note' }));
    await emit(h, 'app-closing', { capturing: true, pending: 0 });
    const question = screen.getByRole('alertdialog', { name: 'Close Kelvory?' });
    expect(question).toHaveFocus();
    fireEvent.keyDown(question, { key: 'Escape' });
    await advance();
    expect(screen.getByTestId('note-dialog')).toBeInTheDocument();

    await click(screen.getByTestId('close-cancel'));
    fireEvent.keyDown(screen.getByTestId('note-text'), { key: 'Escape' });
    await advance();
    expect(screen.queryByTestId('note-dialog')).toBeNull();
  });
});

describe('reminders', () => {
  it('six switches, stored at once, and followed by the notifications', async () => {
    const h = await openTimer({ projects: [ALPHA] });
    await click(screen.getByRole('button', { name: 'Reminders' }));
    const panel = screen.getByRole('region', { name: 'Reminders' });
    const boxes = within(panel).getAllByRole('checkbox');
    expect(
      boxes.map((b) => [b.closest('label')!.textContent, (b as HTMLInputElement).checked]),
    ).toEqual([
      ['Notify when I go idle while tracking', true],
      ['Remind me if I’m not tracking (work hours)', false],
      ['Notify me when a screenshot is taken', true],
      ['Notify me when the timer starts or stops', true],
      ['Notify me about sync / connection problems', true],
      ['Notify me when an update is available', true],
    ]);
    await click(within(panel).getByLabelText('Notify me when the timer starts or stops'));
    expect(stored(KEYS.reminders)).toEqual({
      idle: true,
      notTracking: false,
      screenshots: true,
      timer: false,
      sync: true,
      updates: true,
    });
    await startAlpha(h);
    expect(notes(h)).toEqual([]);
    await click(screen.getByRole('button', { name: 'Reminders' }));
    expect(screen.queryByRole('region', { name: 'Reminders' })).toBeNull();
  });
});

describe('the not-tracking reminder', () => {
  const reminderText = "You're not tracking time right now.";
  const count = (h: Harness) => notes(h).filter((n) => n === reminderText).length;

  function remindersOn() {
    window.localStorage.setItem(KEYS.reminders, JSON.stringify({ notTracking: true }));
  }

  it('speaks from 09:00 on a weekday, at most once an hour', async () => {
    remindersOn();
    const h = await openTimer({ now: new Date(2025, 2, 12, 8, 52), projects: [ALPHA] });
    await advance(5 * 60_000); // 08:57
    expect(count(h)).toBe(0);
    await advance(5 * 60_000); // 09:02
    expect(count(h)).toBe(1);
    await advance(60 * 60_000); // 10:02, exactly one hour later: not yet
    expect(count(h)).toBe(1);
    await advance(5 * 60_000); // 10:07
    expect(count(h)).toBe(2);
  });

  it.each([
    ['on Saturday', new Date(2025, 2, 15, 8, 0), 10],
    ['on Sunday', new Date(2025, 2, 16, 8, 0), 10],
    ['from 17:00', new Date(2025, 2, 13, 16, 57), 6],
  ])('never %s', async (_name, now, hours) => {
    remindersOn();
    const h = await openTimer({ now, projects: [ALPHA] });
    await advance(hours * 3_600_000);
    expect(count(h)).toBe(0);
  });

  it.each([
    ['while tracking', true, true],
    ['when switched off', false, false],
  ])('stays quiet %s', async (_name, on, track) => {
    if (on) remindersOn();
    const h = await openTimer({ projects: [ALPHA] });
    if (track) await startAlpha(h);
    await advance(3 * 3_600_000);
    expect(count(h)).toBe(0);
  });
});
