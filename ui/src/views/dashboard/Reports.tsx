/**
 * The week's report: total, activity, tracked and manual time, a tracked-and-manual bar per day,
 * and the time grouped by project, day or task. Loads once when the view opens.
 */
import { useState } from 'preact/hooks';
import { SelectMenu } from '../../components/controls';
import { formatDuration, formatShortDate, isoTime } from '../../lib/format';
import { weekStart } from '../../lib/sessions';
import * as api from '../../service/api';
import type { ProjectReportRow } from '../../service/types';
import { Bar } from './charts';
import { useDashData } from './data';
import {
  DAY_NAMES,
  groupByDay,
  groupByTask,
  rowText,
  share,
  trackedManual,
  type GroupRow,
} from './figures';
import { list, num, useLoad } from './load';

type Grouping = 'project' | 'day' | 'task';

const GROUPINGS = [
  { value: 'project', label: 'Project' },
  { value: 'day', label: 'Day' },
  { value: 'task', label: 'Task' },
] as const;

function projectRows(rows: ProjectReportRow[]): GroupRow[] {
  return rows
    .map((r, i) => {
      const avg = num(r.avgActivityPct);
      return {
        key: `${i}`,
        label: r.project,
        seconds: num(r.totalSeconds) ?? 0,
        meta: avg !== null ? `${avg}%` : '—',
      };
    })
    .sort((a, b) => b.seconds - a.seconds);
}

export function Reports() {
  const { week, projects } = useDashData();
  const [grouping, setGrouping] = useState<Grouping>('project');
  const now = Date.now();
  const monday = weekStart(now);
  const [from] = useState(() => isoTime(monday));
  const summary = useLoad(() => api.reportSummary(from), []);
  const byProject = useLoad(() => api.reportByProject(from), []);

  const { total, days } = trackedManual(week, now);
  const total_ = num(summary?.totalSeconds);
  const avg = num(summary?.avgActivityPct);
  const topDay = Math.max(1, ...days.map((d) => d.tracked + d.manual));

  const rows =
    grouping === 'project'
      ? projectRows(list<ProjectReportRow>(byProject))
      : grouping === 'day'
        ? groupByDay(week, now)
        : groupByTask(week, now, projects);
  const topRow = Math.max(1, ...rows.map((r) => r.seconds));

  return (
    <section class="dash-view reports" data-testid="view-reports">
      <header class="view-head">
        <h2 class="dash-view__title">Reports</h2>
        <p class="view-head__sub">Week of {formatShortDate(monday)}</p>
      </header>

      <div class="cards">
        <article class="card stat-card">
          <h3 class="stat-card__label">Total time</h3>
          <p class="stat-card__value" data-testid="report-total">
            {total_ !== null ? formatDuration(total_) : '—'}
          </p>
        </article>
        <article class="card stat-card">
          <h3 class="stat-card__label">Avg. activity</h3>
          <p class="stat-card__value" data-testid="report-activity">
            {avg !== null ? `${avg}%` : '—'}
          </p>
        </article>
        <article class="card stat-card">
          <h3 class="stat-card__label">Tracked</h3>
          <p class="stat-card__value" data-testid="report-tracked">
            {formatDuration(total.tracked)}
          </p>
        </article>
        <article class="card stat-card">
          <h3 class="stat-card__label">Manual</h3>
          <p class="stat-card__value" data-testid="report-manual">
            {total.manual > 0 ? formatDuration(total.manual) : '—'}
          </p>
        </article>
      </div>

      <article class="card">
        <div class="card__head">
          <h3 class="card__title">Tracked vs. manual · by day</h3>
          <p class="legend">
            <span class="legend__swatch is-tracked" aria-hidden="true" /> Tracked{' '}
            <span class="legend__swatch is-manual" aria-hidden="true" /> Manual
          </p>
        </div>
        <div class="stacked-bars" data-testid="stacked-bars">
          {days.map((d, i) => (
            <div
              class="stacked-bars__day"
              key={i}
              role="img"
              aria-label={`${DAY_NAMES[i]}: ${formatDuration(d.tracked)} tracked, ${formatDuration(d.manual)} manual`}
            >
              <div class="stacked-bars__stack">
                <span
                  class="stacked-bars__manual"
                  style={{ height: `${(d.manual / topDay) * 100}%` }}
                />
                <span
                  class="stacked-bars__tracked"
                  style={{ height: `${(d.tracked / topDay) * 100}%` }}
                />
              </div>
              <span class="stacked-bars__label">{DAY_NAMES[i]}</span>
            </div>
          ))}
        </div>
      </article>

      <article class="card">
        <div class="card__head">
          <h3 class="card__title">Data grouped by</h3>
          <SelectMenu
            label="Group data by"
            value={grouping}
            options={GROUPINGS}
            onChange={setGrouping}
          />
        </div>
        {rows.length === 0 ? (
          <p class="empty">No tracked time this week.</p>
        ) : (
          <ul class="group-rows" data-testid="group-rows">
            {rows.map((row) => (
              <li key={row.key} class="group-row">
                <span class="group-row__label">{row.label}</span>
                <Bar fraction={share(row.seconds, topRow)} />
                <span class="group-row__text">{rowText(row)}</span>
              </li>
            ))}
          </ul>
        )}
      </article>
    </section>
  );
}
