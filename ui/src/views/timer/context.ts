/**
 * The timer's controller for the pieces of the timer screen, and hooks that read one slice of one
 * of its stores. A piece draws again only when its slice changes: the clock's second reaches only
 * the pieces that show time.
 */
import { createContext } from 'preact';
import { useContext, useEffect, useMemo, useState } from 'preact/hooks';
import { mergeSessions, weekStart, workedWithin } from '../../lib/sessions';
import type { Project, Session } from '../../service/types';
import type { AwayState } from '../../timer/away';
import type { ClockState } from '../../timer/clock';
import type { CloseState } from '../../timer/closeFlow';
import type { SessionState, TimerController, TimerState } from '../../timer/controller';
import type { HealthState } from '../../timer/health';
import type { NotesState } from '../../timer/notes';
import { shallowEqual, useStore } from '../../timer/store';
import { workedTotals, type Totals } from '../../timer/totals';

export const TimerContext = createContext<TimerController | null>(null);

export function useController(): TimerController {
  const controller = useContext(TimerContext);
  if (!controller) throw new Error('useController outside the timer frame');
  return controller;
}

type Equal<S> = (a: S, b: S) => boolean;

export function useSession<S>(select: (s: SessionState) => S, equal?: Equal<S>): S {
  return useStore(useController().session, select, equal);
}

export function useClock<S>(select: (s: ClockState) => S, equal?: Equal<S>): S {
  return useStore(useController().clock.store, select, equal);
}

export function useAway<S>(select: (s: AwayState) => S, equal?: Equal<S>): S {
  return useStore(useController().away.store, select, equal);
}

export function useHealth<S>(select: (s: HealthState) => S, equal?: Equal<S>): S {
  return useStore(useController().health.store, select, equal);
}

export function useNotes<S>(select: (s: NotesState) => S, equal?: Equal<S>): S {
  return useStore(useController().notes.store, select, equal);
}

export function useCloseState<S>(select: (s: CloseState) => S, equal?: Equal<S>): S {
  return useStore(useController().closeFlow.store, select, equal);
}

/** Whether a session is being tracked. */
export function useTracking(): boolean {
  return useSession((s) => s.activeSession !== null);
}

/**
 * The day's and week's worked time, which move with the session clock: only pieces that show
 * them should read them.
 */
export function useWorkedTotals(): Totals {
  const records = useSession(
    (s) => ({
      serviceWeek: s.serviceWeek,
      localSessions: s.localSessions,
      activeSession: s.activeSession,
    }),
    shallowEqual,
  );
  const awaySpans = useAway((s) => s.awaySpans);
  const elapsed = useClock((s) => s.elapsed);
  // Figures that depend on the current time move on at least once a minute.
  useClock((s) => s.minute);
  return workedTotals({ ...records, elapsed, awaySpans }, Date.now());
}

/** What the main frame's dashboard views read from the timer. */
export interface MainData {
  projects: Project[];
  /** The week's sessions: the service's and this device's own, merged. */
  week: Session[];
  /** Seconds worked this week, the running session included. */
  workedWeek: number;
  weekTarget: number;
  refreshMain: () => Promise<void>;
}

function thisWeek(serviceWeek: Session[], localSessions: Session[], _minute: number): Session[] {
  const now = Date.now();
  const start = weekStart(now).getTime();
  return mergeSessions(serviceWeek, localSessions, now).filter(
    (s) => workedWithin(s, start, now, now) > 0,
  );
}

export function useMainData(): MainData {
  const controller = useController();
  const { projects, serviceWeek, localSessions, weekTarget } = useSession(
    (s) => ({
      projects: s.projects,
      serviceWeek: s.serviceWeek,
      localSessions: s.localSessions,
      weekTarget: s.weekTarget,
    }),
    shallowEqual,
  );
  const { workedWeek } = useWorkedTotals();
  const minute = useClock((s) => s.minute);
  // Worked out again when the records change, and each minute, which moves the week's window on.
  const week = useMemo(
    () => thisWeek(serviceWeek, localSessions, minute),
    [serviceWeek, localSessions, minute],
  );
  return {
    projects,
    week,
    workedWeek,
    weekTarget,
    refreshMain: useMemo(() => () => controller.refreshMain(), [controller]),
  };
}

/**
 * Everything the timer holds, drawn again on every change of any part, the clock's second
 * included. For a piece that needs it all; pieces that show one concern read their slice instead.
 */
export function useTimer(): { controller: TimerController; state: TimerState } {
  const controller = useController();
  const [state, setState] = useState(() => controller.getState());
  useEffect(() => {
    setState(controller.getState());
    return controller.subscribe(() => setState(controller.getState()));
  }, [controller]);
  return { controller, state };
}
