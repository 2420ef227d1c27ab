/**
 * The timer's controller for the pieces of the timer screen, and hooks that read one slice of one
 * of its stores. A piece draws again only when its slice changes: the clock's second reaches only
 * the pieces that show time.
 */
import { createContext, type ComponentChildren } from 'preact';
import { useContext, useEffect, useMemo, useState } from 'preact/hooks';
import type { AwayState } from '../../timer/away';
import type { ClockState } from '../../timer/clock';
import type { CloseState } from '../../timer/closeFlow';
import type { SessionState, TimerController, TimerState } from '../../timer/controller';
import type { HealthState } from '../../timer/health';
import type { NotesState } from '../../timer/notes';
import { shallowEqual, useStore } from '../../timer/store';
import { workedTotals, type Totals } from '../../timer/totals';

/** The controller alone: it never changes, so reading it draws nothing again. */
export const ControllerContext = createContext<TimerController | null>(null);

export function useController(): TimerController {
  const controller = useContext(ControllerContext);
  if (!controller) throw new Error('useController outside the timer frame');
  return controller;
}

export interface TimerApi {
  controller: TimerController;
  state: TimerState;
}

/**
 * The controller with a snapshot of everything the timer holds, for readers outside the timer
 * screen (the dashboard pane). The snapshot follows every change except the clock's seconds: it
 * moves on with the clock once a minute, so the dashboard is not drawn again every second.
 */
export const TimerContext = createContext<TimerApi | null>(null);

export function TimerStateProvider({
  controller,
  children,
}: {
  controller: TimerController;
  children: ComponentChildren;
}) {
  const [state, setState] = useState(() => controller.getState());
  useEffect(() => {
    const update = () => setState(controller.getState());
    const stops = [
      controller.session,
      controller.away.store,
      controller.health.store,
      controller.notes.store,
      controller.closeFlow.store,
    ].map((store) => store.subscribe(update));
    let minute = controller.clock.store.get().minute;
    stops.push(
      controller.clock.store.subscribe(() => {
        const now = controller.clock.store.get().minute;
        if (now !== minute) {
          minute = now;
          update();
        }
      }),
    );
    update();
    return () => stops.forEach((stop) => stop());
  }, [controller]);
  const value = useMemo(() => ({ controller, state }), [controller, state]);
  return <TimerContext.Provider value={value}>{children}</TimerContext.Provider>;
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

/** The controller and the timer's snapshot (see `TimerContext`). */
export function useTimer(): TimerApi {
  const timer = useContext(TimerContext);
  if (!timer) throw new Error('useTimer outside the timer frame');
  return timer;
}
