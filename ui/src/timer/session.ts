/**
 * The state of the session's life, which its concerns (refresh, start and stop, registration, the
 * rest) share: what the service last told (projects, the week's sessions, the targets), the active
 * and the unfinished session, the error line, and the sessions stopped on this device.
 */
import type { Project, Session } from '../service/types';
import { addStoppedId, readStoppedIds } from '../state/idLists';
import { readLocalSessions } from '../state/localSessions';
import { DEFAULT_DAY_TARGET, DEFAULT_WEEK_TARGET } from './common';
import { Store } from './store';

export interface SessionState {
  projects: Project[];
  serviceWeek: Session[];
  localSessions: Session[];
  activeSession: Session | null;
  selectedProjectId: string | null;
  selectedTaskId: string | null;
  dayTarget: number;
  weekTarget: number;
  unfinishedSession: Session | null;
  errorText: string | null;
  lastUpdated: string | null;
}

export class SessionBook {
  readonly store = new Store<SessionState>({
    projects: [],
    serviceWeek: [],
    localSessions: readLocalSessions(),
    activeSession: null,
    selectedProjectId: null,
    selectedTaskId: null,
    dayTarget: DEFAULT_DAY_TARGET,
    weekTarget: DEFAULT_WEEK_TARGET,
    unfinishedSession: null,
    errorText: null,
    lastUpdated: null,
  });

  /** Session ids stopped on this device: never resumed. */
  private readonly stoppedIds = new Set<string>(readStoppedIds());

  /** `isClosed`: the frame has closed, and its state no longer changes. */
  constructor(private readonly isClosed: () => boolean) {}

  get(): SessionState {
    return this.store.get();
  }

  set(change: Partial<SessionState>): void {
    if (this.isClosed()) return;
    this.store.set(change);
  }

  active(): Session | null {
    return this.store.get().activeSession;
  }

  /** Whether `id` is the session being tracked and has not been stopped locally. */
  isCurrent(id: string): boolean {
    return this.active()?.id === id && !this.stoppedIds.has(id);
  }

  wasStopped(id: string): boolean {
    return this.stoppedIds.has(id);
  }

  /**
   * Notes that session `id` was stopped on this device, so that this page never resumes it;
   * `stored` keeps the note for the pages and starts after this one as well.
   */
  markStopped(id: string, stored: boolean): void {
    this.stoppedIds.add(id);
    if (stored) addStoppedId(id);
  }
}
