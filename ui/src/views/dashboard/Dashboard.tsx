/**
 * The week at a glance: greeting, four cards, the performance chart, the activity gauge, recent
 * screenshots, the work-by-hours grid, tasks and projects. The service's figures load when the
 * view opens and again whenever the week's sessions change.
 */
import { formatDuration, isoTime } from '../../lib/format';
import { weekStart } from '../../lib/sessions';
import * as api from '../../service/api';
import type { Screenshot } from '../../service/types';
import type { TabId } from '../frame';
import { Bar, Gauge, LineChart, MiniBars } from './charts';
import { useDashData } from './data';
import {
  activeProjects,
  completedTasks,
  dailySeconds,
  DAY_NAMES,
  GRID_FIRST_HOUR,
  hoursGrid,
  perProject,
  taskLines,
} from './figures';
import { list, num, useLoad } from './load';

/** A project counts as being worked on when its last session ended under six minutes ago (a running one ends now). */
const RECENT_MS = 360_000;

const STATUS_SIGN: Record<string, string> = { done: '◉', in_progress: '◐' };

export function Dashboard({ onSelectTab }: { onSelectTab?: (tab: TabId) => void }) {
  const { projects, week, weekVersion, workedWeek, weekTarget } = useDashData();
  const now = Date.now();
  const from = isoTime(weekStart(now));

  const account = useLoad(() => api.getAccount(), [weekVersion]);
  const summary = useLoad(() => api.reportSummary(from), [weekVersion, from]);
  const recent = useLoad(() => api.recentScreenshots(from), [weekVersion, from]);

  const email = typeof account?.email === 'string' ? account.email : '';
  const name = email.split('@')[0] ?? '';
  const activitySeconds = num(summary?.activitySeconds);
  const activityPct = num(summary?.avgActivityPct);
  const shots = list<Screenshot>(recent?.items).slice(0, 6);

  const hours = dailySeconds(week, now).map((s) => s / 3600);
  const rows = perProject(week, now);
  const tasks = taskLines(projects);
  const grid = hoursGrid(week, now);
  const fullest = Math.max(1, ...grid.flat());
  const openActivity = () => onSelectTab?.('activity');

  return (
    <section class="dash-view dashboard" data-testid="view-dashboard">
      <header class="greeting">
        <span class="avatar" aria-hidden="true">
          {name ? name[0]!.toUpperCase() : 'U'}
        </span>
        <div>
          <h2 class="greeting__title" data-testid="greeting">
            Welcome back, {name || 'there'} <span class="emoji">👋</span>
          </h2>
          <p class="greeting__sub">Here’s your week at a glance</p>
        </div>
      </header>

      <div class="cards">
        <article class="card stat-card">
          <h3 class="stat-card__label">Total working hours</h3>
          <p class="stat-card__value" data-testid="card-total">
            {formatDuration(workedWeek)}
          </p>
          <MiniBars values={hours} />
        </article>
        <article class="card stat-card">
          <h3 class="stat-card__label">Activity time</h3>
          <p class="stat-card__value" data-testid="card-activity">
            {activitySeconds !== null ? formatDuration(activitySeconds) : '—'}
          </p>
          {activityPct !== null && <p class="stat-card__sub">{activityPct}% active</p>}
        </article>
        <article class="card stat-card">
          <h3 class="stat-card__label">Active projects</h3>
          <p class="stat-card__value" data-testid="card-projects">
            {activeProjects(projects).length}
          </p>
        </article>
        <article class="card stat-card">
          <h3 class="stat-card__label">Tasks completed</h3>
          <p class="stat-card__value" data-testid="card-tasks">
            {completedTasks(projects)}
          </p>
        </article>
      </div>

      <div class="dash-row">
        <article class="card chart-card">
          <h3 class="card__title">Your performance</h3>
          <p class="card__sub">This week · hours/day</p>
          <LineChart hours={hours} />
        </article>
        <article class="card gauge-card">
          <h3 class="card__title">Weekly activity</h3>
          <Gauge
            fraction={(activitySeconds ?? 0) / weekTarget}
            label={activitySeconds !== null ? formatDuration(activitySeconds) : '—'}
          />
          <p class="card__sub">of {formatDuration(weekTarget)} target</p>
        </article>
      </div>

      <article class="card">
        <div class="card__head">
          <h3 class="card__title">Recent activity</h3>
          <button type="button" class="link-button" onClick={openActivity}>
            View activity →
          </button>
        </div>
        {shots.length === 0 ? (
          <p class="empty">No screenshots yet — they appear here while tracking.</p>
        ) : (
          <ul class="recent-shots" data-testid="recent-shots">
            {shots.map((s) => {
              const pct = Math.round(s.activityPct);
              return (
                <li key={s.id}>
                  <button
                    type="button"
                    class="recent-shot"
                    aria-label={`Screenshot of ${s.project ?? 'a project'}, ${pct}% activity`}
                    onClick={openActivity}
                  >
                    {s.url ? (
                      <img src={s.thumbUrl || s.url} alt="" loading="lazy" decoding="async" />
                    ) : (
                      <span class="shot-missing">n/a</span>
                    )}
                    <span class={`pct-tag ${s.activityPct >= 50 ? 'is-high' : 'is-low'}`}>
                      {pct}%
                    </span>
                  </button>
                </li>
              );
            })}
          </ul>
        )}
      </article>

      <div class="dash-row">
        <article class="card hours-card">
          <h3 class="card__title">Work by hours</h3>
          <table class="hours-grid" data-testid="hours-grid">
            <thead>
              <tr>
                <td />
                {DAY_NAMES.map((d) => (
                  <th scope="col" key={d}>
                    {d}
                  </th>
                ))}
              </tr>
            </thead>
            <tbody>
              {grid.map((row, r) => (
                <tr key={r}>
                  <th scope="row">{GRID_FIRST_HOUR + r}:00</th>
                  {row.map((minutes, d) => {
                    const tip = `${DAY_NAMES[d]} ${GRID_FIRST_HOUR + r}:00 · ${Math.round(minutes)}m`;
                    return (
                      <td key={d}>
                        <span
                          class={`hours-cell${minutes > 0 ? ' is-filled' : ''}`}
                          title={tip}
                          aria-label={tip}
                          role="img"
                          style={
                            minutes > 0 ? { opacity: 0.18 + (0.82 * minutes) / fullest } : undefined
                          }
                        />
                      </td>
                    );
                  })}
                </tr>
              ))}
            </tbody>
          </table>
        </article>

        <div class="dash-column">
          <article class="card">
            <h3 class="card__title">Tasks</h3>
            {tasks.length === 0 ? (
              <p class="empty">No tasks yet.</p>
            ) : (
              <ul class="task-lines" data-testid="task-lines">
                {tasks.map((t) => (
                  <li key={t.id} class="task-line">
                    <span class={`task-line__sign is-${t.status}`} aria-hidden="true">
                      {STATUS_SIGN[t.status] ?? '○'}
                    </span>
                    <span class="task-line__title">{t.title}</span>
                    <span class="task-line__project">{t.projectName}</span>
                    {t.priority && <span class="priority">{t.priority}</span>}
                  </li>
                ))}
              </ul>
            )}
          </article>

          <article class="card">
            <h3 class="card__title">Projects</h3>
            {rows.length === 0 ? (
              <p class="empty">No tracked time this week.</p>
            ) : (
              <ul class="project-lines" data-testid="project-lines">
                {rows.slice(0, 6).map((row) => {
                  const pct = workedWeek > 0 ? Math.round((row.seconds / workedWeek) * 100) : 0;
                  const live = now - row.last < RECENT_MS;
                  return (
                    <li key={row.projectId} class="project-line">
                      <span
                        class={`dot ${live ? 'is-live' : 'is-idle'}`}
                        title={live ? 'Worked on just now' : undefined}
                        aria-hidden="true"
                      />
                      <span class="project-line__name">{row.name}</span>
                      <Bar fraction={pct / 100} />
                      <span class="project-line__time">{formatDuration(row.seconds)}</span>
                    </li>
                  );
                })}
              </ul>
            )}
          </article>
        </div>
      </div>
    </section>
  );
}
