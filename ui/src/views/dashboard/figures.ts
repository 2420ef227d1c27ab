/**
 * The dashboard pane's own figures, computed from the week's session list and the projects: pure
 * functions of their inputs and the current time, so every view draws them again as time moves.
 */
import { formatDuration } from '../../lib/format';
import {
  addDays,
  countsAsWorked,
  DAY_MS,
  dayStart,
  parseTime,
  sessionEnd,
  weekStart,
  workedWithin,
  type TimeLike,
} from '../../lib/sessions';
import type { Project, Screenshot, Session, Task } from '../../service/types';

export const DAY_NAMES = ['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun'] as const;

const ms = (t: TimeLike) => (typeof t === 'number' ? t : t.getTime());

/**
 * The entries that count in the week's figures: requests awaiting a decision or refused are left
 * out, as the service's reports leave them out, so that the figures agree with its totals.
 */
const counted = (week: readonly Session[]) => week.filter(countsAsWorked);

export interface DaySpan {
  from: number;
  /** The day's end, cut at now. */
  to: number;
  begun: boolean;
}

/**
 * The seven days of the week of `now`, Monday first. Days are calendar days, so the week that
 * changes to or from summer time still has its days meet at local midnight.
 */
export function weekDays(now: TimeLike): DaySpan[] {
  const monday = weekStart(now);
  const t = ms(now);
  return DAY_NAMES.map((_, d) => {
    const from = addDays(monday, d).getTime();
    const end = addDays(monday, d + 1).getTime();
    return { from, to: Math.min(end, t), begun: from <= t };
  });
}

/** Seconds worked on each day of the week; days not yet begun count 0. */
export function dailySeconds(week: readonly Session[], now: TimeLike): number[] {
  const worked = counted(week);
  return weekDays(now).map((day) =>
    day.begun ? worked.reduce((sum, s) => sum + workedWithin(s, day.from, day.to, now), 0) : 0,
  );
}

export interface ProjectWeekRow {
  projectId: string;
  name: string;
  seconds: number;
  /** The latest end of the project's sessions, in ms. */
  last: number;
}

/** The week's time per project, largest first. */
export function perProject(week: readonly Session[], now: TimeLike): ProjectWeekRow[] {
  const from = weekStart(now).getTime();
  const rows = new Map<string, ProjectWeekRow>();
  for (const s of counted(week)) {
    let row = rows.get(s.projectId);
    if (!row) {
      row = { projectId: s.projectId, name: '', seconds: 0, last: -Infinity };
      rows.set(s.projectId, row);
    }
    if (!row.name && s.project?.name) row.name = s.project.name;
    row.seconds += workedWithin(s, from, now, now);
    const end = sessionEnd(s, now).getTime();
    if (end > row.last) row.last = end;
  }
  return [...rows.values()]
    .map((row) => ({ ...row, name: row.name || 'Unknown project' }))
    .sort((a, b) => b.seconds - a.seconds);
}

export interface TaskLine extends Task {
  projectName: string;
}

const STATUS_ORDER: Record<string, number> = { in_progress: 0, todo: 1, done: 2 };

/** Every task with its project's name: in progress, to do, done, then the rest; the first `limit`. */
export function taskLines(projects: readonly Project[], limit = 6): TaskLine[] {
  const lines: TaskLine[] = [];
  for (const p of projects) {
    for (const t of p.tasks ?? []) lines.push({ ...t, projectName: p.name });
  }
  // Array.prototype.sort is stable, so tasks of one status keep the service's order.
  return lines
    .sort((a, b) => (STATUS_ORDER[a.status] ?? 3) - (STATUS_ORDER[b.status] ?? 3))
    .slice(0, limit);
}

export function activeProjects(projects: readonly Project[]): Project[] {
  return projects.filter((p) => !p.archivedAt);
}

export function completedTasks(projects: readonly Project[]): number {
  return projects.reduce(
    (n, p) => n + (p.tasks ?? []).filter((t) => t.status === 'done').length,
    0,
  );
}

export const GRID_FIRST_HOUR = 8;
export const GRID_LAST_HOUR = 18;

/**
 * Minutes of the week's sessions per hour of the day (rows 8 to 18) and day (columns Monday to
 * Sunday). Each session is walked in steps that end at every full hour; a step's minutes go to
 * the hour and day it starts in. Idle spans are not taken out: the grid shows when work happened.
 */
export function hoursGrid(week: readonly Session[], now: TimeLike): number[][] {
  const rows = GRID_LAST_HOUR - GRID_FIRST_HOUR + 1;
  const grid = Array.from({ length: rows }, () => new Array<number>(7).fill(0));
  const monday = weekStart(now).getTime();
  for (const s of counted(week)) {
    let t = parseTime(s.startedAt);
    // The end that counts, so that a session the service gave up on stops where it was last seen.
    const end = sessionEnd(s, now).getTime();
    if (!Number.isFinite(t) || !Number.isFinite(end)) continue;
    while (t < end) {
      const at = new Date(t);
      const nextHour = new Date(t);
      nextHour.setMinutes(60, 0, 0);
      const stepEnd = Math.min(nextHour.getTime(), end);
      // Rounded, because a day that changes to or from summer time is 23 or 25 hours long.
      const day = Math.round((dayStart(t).getTime() - monday) / DAY_MS);
      const row = at.getHours() - GRID_FIRST_HOUR;
      if (row >= 0 && row < rows && day >= 0 && day < 7) {
        grid[row]![day]! += (stepEnd - t) / 60_000;
      }
      t = stepEnd;
    }
  }
  return grid;
}

/**
 * One screenshot per monitor and ten-minute slot, the first of each in the list's order. The slot
 * is the UTC date and hour with the local minute's tens, so half-hour time zones still cut the
 * hour into six slots.
 */
export function firstPerSlot<T extends Pick<Screenshot, 'takenAt' | 'monitorIndex'>>(
  items: readonly T[],
): T[] {
  const seen = new Set<string>();
  return items.filter((item) => {
    const t = new Date(item.takenAt);
    if (Number.isNaN(t.getTime())) return true;
    const key = `${t.toISOString().slice(0, 13)}|${Math.floor(t.getMinutes() / 10)}|${item.monitorIndex}`;
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}

export interface ShotGroup<T> {
  label: string;
  items: T[];
}

/** Screenshots grouped by local date and hour, in the order the groups first appear. */
export function groupByHour<T extends Pick<Screenshot, 'takenAt'>>(
  items: readonly T[],
  shortDate: (t: Date) => string,
): ShotGroup<T>[] {
  const groups = new Map<string, ShotGroup<T>>();
  for (const item of items) {
    const t = new Date(item.takenAt);
    const label = `${shortDate(t)} · ${t.getHours()}:00`;
    let group = groups.get(label);
    if (!group) groups.set(label, (group = { label, items: [] }));
    group.items.push(item);
  }
  return [...groups.values()];
}

export const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

export interface TrackedManual {
  tracked: number;
  manual: number;
}

/** The week's time split into tracked and manual, in total and per day. */
export function trackedManual(
  week: readonly Session[],
  now: TimeLike,
): { total: TrackedManual; days: TrackedManual[] } {
  const from = weekStart(now).getTime();
  const total = { tracked: 0, manual: 0 };
  const worked = counted(week);
  for (const s of worked) {
    total[s.isManual ? 'manual' : 'tracked'] += workedWithin(s, from, now, now);
  }
  const days = weekDays(now).map((day) => {
    const sums = { tracked: 0, manual: 0 };
    if (!day.begun) return sums;
    for (const s of worked)
      sums[s.isManual ? 'manual' : 'tracked'] += workedWithin(s, day.from, day.to, now);
    return sums;
  });
  return { total, days };
}

export interface GroupRow {
  key: string;
  label: string;
  seconds: number;
  meta: string;
}

const bySecondsDesc = (a: GroupRow, b: GroupRow) => b.seconds - a.seconds;

/** One row per begun day with time: its long local date, seconds and number of sessions. */
export function groupByDay(week: readonly Session[], now: TimeLike): GroupRow[] {
  const rows: GroupRow[] = [];
  const worked = counted(week);
  for (const day of weekDays(now)) {
    if (!day.begun) continue;
    let seconds = 0;
    let count = 0;
    for (const s of worked) {
      const worked = workedWithin(s, day.from, day.to, now);
      if (worked > 0) {
        seconds += worked;
        count += 1;
      }
    }
    if (count === 0) continue;
    const label = new Date(day.from).toLocaleDateString(undefined, {
      weekday: 'long',
      month: 'short',
      day: 'numeric',
    });
    rows.push({ key: String(day.from), label, seconds, meta: plural(count, 'session') });
  }
  return rows.sort(bySecondsDesc);
}

/**
 * One row per task (sessions without a task grouped per project), with its number of sessions.
 * Records made on this device carry a task's id without its title, so the title comes from any
 * record of the task that has it, else from the projects; a row with a task never reads as one
 * without.
 */
export function groupByTask(
  week: readonly Session[],
  now: TimeLike,
  projects: readonly Project[] = [],
): GroupRow[] {
  const from = weekStart(now).getTime();
  const projectName = (s: Session) =>
    s.project?.name || projects.find((p) => p.id === s.projectId)?.name || 'Unknown project';
  const taskTitle = (s: Session) =>
    s.task?.title ||
    projects.flatMap((p) => p.tasks ?? []).find((t) => t.id === s.taskId)?.title ||
    '';
  const rows = new Map<string, { first: Session; title: string; seconds: number; count: number }>();
  for (const s of counted(week)) {
    const key = s.taskId ? `task:${s.taskId}` : `project:${s.projectId}`;
    let row = rows.get(key);
    if (!row) rows.set(key, (row = { first: s, title: '', seconds: 0, count: 0 }));
    if (s.taskId && !row.title) row.title = taskTitle(s);
    row.seconds += workedWithin(s, from, now, now);
    row.count += 1;
  }
  return [...rows.entries()]
    .map(([key, r]) => ({
      key,
      label: !r.first.taskId
        ? `${projectName(r.first)} (no task)`
        : r.title || `${projectName(r.first)} · unknown task`,
      seconds: r.seconds,
      meta: plural(r.count, 'session'),
    }))
    .sort(bySecondsDesc);
}

export type BoardColumn = 'todo' | 'in_progress' | 'done';
export type BoardMove = 'check' | 'left' | 'right';

/** The status a task moves to, or null when the move does not apply in its column. */
export function moveTarget(column: BoardColumn, move: BoardMove): BoardColumn | null {
  switch (move) {
    case 'check':
      return column === 'done' ? 'todo' : 'done';
    case 'left':
      return column === 'done' ? 'in_progress' : column === 'in_progress' ? 'todo' : null;
    case 'right':
      return column === 'todo' ? 'in_progress' : column === 'in_progress' ? 'done' : null;
  }
}

/** "{done}/{total} done" of a project's tasks. */
export function doneText(tasks: readonly Task[]): string {
  return `${tasks.filter((t) => t.status === 'done').length}/${tasks.length} done`;
}

/** "{duration} · {meta}" of a grouped row. */
export const rowText = (row: Pick<GroupRow, 'seconds' | 'meta'>) =>
  `${formatDuration(row.seconds)} · ${row.meta}`;

/** A share of the largest value (at least 1), as a fraction 0..1. */
export const share = (value: number, largest: number) =>
  Math.max(0, Math.min(1, value / Math.max(1, largest)));
