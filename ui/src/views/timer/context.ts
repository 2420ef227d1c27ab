/** The timer's controller and its current state, for the pieces of the timer screen. */
import { createContext } from 'preact';
import { useContext, useEffect, useState } from 'preact/hooks';
import type { TimerController, TimerState } from '../../timer/controller';

export interface TimerApi {
  controller: TimerController;
  state: TimerState;
}

export const TimerContext = createContext<TimerApi | null>(null);

export function useTimer(): TimerApi {
  const timer = useContext(TimerContext);
  if (!timer) throw new Error('useTimer outside the timer frame');
  return timer;
}

/** The controller's state, drawn again whenever it changes. */
export function useControllerState(controller: TimerController): TimerState {
  const [state, setState] = useState(() => controller.getState());
  useEffect(() => {
    setState(controller.getState());
    return controller.subscribe(() => setState(controller.getState()));
  }, [controller]);
  return state;
}
