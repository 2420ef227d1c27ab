/**
 * What the dashboard views read from the main frame: the projects, the week's merged sessions,
 * the week's worked time and target, and the refresh. Read through the timer's context; outside
 * a timer frame everything is empty.
 */
import { useContext, useMemo } from 'preact/hooks';
import { mergeSessions, weekStart, workedWithin } from '../../lib/sessions';
import type { Project, Session } from '../../service/types';
import { workedTotals } from '../../timer/totals';
import { TimerContext } from '../timer/context';

export interface DashData {
  projects: Project[];
  /** The merged sessions with worked time this week, the active one included. */
  week: Session[];
  /** Changes exactly when the session lists behind `week` change; loads that follow it key on it. */
  weekVersion: object;
  workedWeek: number;
  weekTarget: number;
  refreshMain: () => Promise<void>;
}

/** The week's target until the account says otherwise: 40 hours. */
const WEEK_TARGET = 144_000;
const NONE: Session[] = [];
const nothing = async () => {};

export function useDashData(): DashData {
  const timer = useContext(TimerContext);
  const state = timer?.state;
  const serviceWeek = state?.serviceWeek ?? NONE;
  const localSessions = state?.localSessions ?? NONE;
  const minute = state?.minute ?? 0;
  // eslint-disable-next-line react-hooks/exhaustive-deps -- the minute is the clock that moves the week on; the identity changes only with the lists
  const weekVersion = useMemo(() => ({}), [serviceWeek, localSessions]);
  const week = useMemo(() => {
    const now = Date.now();
    const from = weekStart(now).getTime();
    return mergeSessions(serviceWeek, localSessions, now).filter(
      (s) => workedWithin(s, from, now, now) > 0,
    );
    // The minute moves the week on at midnight on Sunday and lets a new session join it.
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the minute is the clock that moves the week on; the identity changes only with the lists
  }, [serviceWeek, localSessions, minute]);
  const workedWeek = state ? workedTotals(state).workedWeek : 0;
  const controller = timer?.controller;
  return {
    projects: state?.projects ?? [],
    week,
    weekVersion,
    workedWeek,
    weekTarget: state?.weekTarget ?? WEEK_TARGET,
    // A failed refresh shows in the widget's error line; the change itself went through.
    refreshMain: controller ? () => controller.refreshMain().catch(() => {}) : nothing,
  };
}
