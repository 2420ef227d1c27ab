/**
 * Notes and reminders: the note dialog and the saving of a note, the reminder switches (which the
 * notifications of every part follow), and the reminder when nobody tracks in working hours.
 */
import { messageOr } from '../lib/errors';
import * as api from '../service/api';
import { readReminders, storeReminders, type Reminders } from '../state/settings';
import { bringWindowForward, notifyWith, TEXT, type TimerHost } from './common';
import { notTrackingDue } from './schedule';
import { Store } from './store';

export interface NotesState {
  noteOpen: boolean;
  reminders: Reminders;
}

export class NotesAndReminders {
  readonly store = new Store<NotesState>({ noteOpen: false, reminders: readReminders() });
  private lastNotTrackingReminder: number | null = null;

  /** Notes on their way to the service. */
  private saving = 0;

  constructor(private readonly host: TimerHost) {}

  /** Whether the note dialog is open or a note is being saved. */
  busy(): boolean {
    return this.saving > 0 || this.store.get().noteOpen;
  }

  /** Notifies unless the body belongs to a reminder the member switched off. */
  notify(body: string, reminder?: keyof Reminders): void {
    notifyWith(this.store.get().reminders, body, reminder);
  }

  openNote(): void {
    if (this.host.activeSession()) this.store.set({ noteOpen: true });
  }

  closeNote(): void {
    this.store.set({ noteOpen: false });
  }

  onTrayNote(): void {
    if (!this.host.activeSession()) return;
    this.openNote();
    // The tray works with the window hidden; the dialog is of no use unseen.
    void bringWindowForward(true);
  }

  async saveNote(text: string): Promise<void> {
    this.store.set({ noteOpen: false });
    const s = this.host.activeSession();
    const body = text.trim();
    if (!s || body === '') return;
    this.saving++;
    try {
      await api.addNote(s.id, body);
      void this.host.refreshMain();
    } catch (failure) {
      this.host.setErrorText(messageOr(failure, 'Could not save note'));
    } finally {
      this.saving--;
    }
  }

  setReminder(key: keyof Reminders, on: boolean): void {
    this.store.set({ reminders: storeReminders({ [key]: on }) });
  }

  checkNotTracking(): void {
    if (!this.store.get().reminders.notTracking || this.host.activeSession()) return;
    const now = Date.now();
    if (!notTrackingDue(now, this.lastNotTrackingReminder)) return;
    this.lastNotTrackingReminder = now;
    this.notify(TEXT.notTracking);
  }
}
