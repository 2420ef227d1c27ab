/**
 * The activity of a chosen range: worked time and activity, this device's own recent screenshots,
 * the paged screenshot gallery, and the application and website usage.
 */
import { useCallback, useEffect, useMemo, useState } from 'preact/hooks';
import { invoke } from '../../bridge/bridge';
import type { LocalShot } from '../../bridge/names';
import { RangePicker, rangeSpan, type RangeValue } from '../../components/controls';
import { formatDuration, formatTime, isoTime } from '../../lib/format';
import { REDUCED_MOTION, useMediaQuery } from '../../lib/hooks';
import * as api from '../../service/api';
import type { AppUsageRow, ReportSummary, UrlUsageRow } from '../../service/types';
import { isAdmin, readOrgSettings } from '../../state/settings';
import { rangeProblem, rangeRefusal } from '../rangeErrors';
import { Bar } from './charts';
import { share } from './figures';
import { GalleryItems } from './GalleryItems';
import { useGallery } from './gallery';
import { Lightbox } from './Lightbox';
import { list, num } from './load';

type SubTab = 'screenshots' | 'apps' | 'urls';
type Columns = 3 | 4 | 5 | 6;

const SUB_TABS: { id: SubTab; label: string }[] = [
  { id: 'screenshots', label: 'Screenshots' },
  { id: 'apps', label: 'Apps' },
  { id: 'urls', label: 'URLs' },
];

const USAGE_ROWS = 14;

interface Usage {
  summary: ReportSummary | null;
  apps: AppUsageRow[];
  urls: UrlUsageRow[];
  local: LocalShot[];
  /** The service's refusal of the range, or null. */
  refused: string | null;
}

const NO_USAGE: Usage = { summary: null, apps: [], urls: [], local: [], refused: null };

/**
 * The range's figures and this device's screenshots; each failure leaves its part empty, except
 * that the service refusing the range itself is kept to be shown. Nothing is asked for a range
 * that cannot be (`ask` false).
 */
function useUsage(from: string, to: string, ask: boolean): Usage {
  const [usage, setUsage] = useState<Usage>(NO_USAGE);
  useEffect(() => {
    let current = true;
    setUsage(NO_USAGE);
    if (!ask) return;
    const put = (change: Partial<Usage>) => {
      if (current) setUsage((prev) => ({ ...prev, ...change }));
    };
    const ignore = () => {};
    const failed = (reason: unknown) => {
      const refused = rangeRefusal(reason);
      if (refused !== null) put({ refused });
    };
    api.reportSummary(from, to).then((summary) => put({ summary: summary ?? null }), failed);
    api.reportAppUsage(from, to).then((rows) => put({ apps: list<AppUsageRow>(rows) }), failed);
    api.reportUrlUsage(from, to).then((rows) => put({ urls: list<UrlUsageRow>(rows) }), failed);
    invoke('local_shots').then((shots) => put({ local: list<LocalShot>(shots) }), ignore);
    return () => {
      current = false;
    };
  }, [from, to, ask]);
  return usage;
}

const LOCAL_STATUS = {
  uploaded: { sign: '✓', label: 'Uploaded', tip: 'Stored on the server' },
  uploading: { sign: '', label: 'Uploading…', tip: 'Uploading now' },
  pending: {
    sign: '🕓',
    label: 'Not uploaded',
    tip: 'Saved on this device — will upload automatically',
  },
  refused: {
    sign: '⚠',
    label: 'Refused',
    tip: 'The server refused this block of tracked time. It is kept on this device for 7 days: ask your administrator.',
  },
} as const;

function LocalBlock({ shots, onOpen }: { shots: LocalShot[]; onOpen: (src: string) => void }) {
  // Images of this device may be shown to admins, or to anyone while the organisation blurs none.
  const visible = isAdmin() || !readOrgSettings().blur;
  return (
    <section class="local-shots card" data-testid="local-shots" aria-label="On this device">
      <h3 class="card__title">On this device</h3>
      <p class="card__sub">
        {shots.length} recent · not yet uploaded shown here too
        {visible ? '' : ' · hidden while your organisation has blur on'}
      </p>
      <ul class="local-shots__list">
        {shots.map((shot, i) => {
          const status = LOCAL_STATUS[shot.status ?? 'pending'] ?? LOCAL_STATUS.pending;
          const monitor = `mon ${shot.monitorIndex + 1}`;
          const body = visible ? (
            <img src={shot.dataUrl} alt="" loading="lazy" decoding="async" />
          ) : (
            <span class="shot-hidden">Hidden — blur is on</span>
          );
          return (
            <li key={`${shot.takenAt}-${shot.monitorIndex}-${i}`} class="local-shot">
              <span class={`status-tag is-${shot.status ?? 'pending'}`} title={status.tip}>
                {shot.status === 'uploading' ? (
                  <span class="spinner" aria-hidden="true" />
                ) : (
                  <span aria-hidden="true">{status.sign}</span>
                )}{' '}
                {status.label}
              </span>
              {visible ? (
                <button
                  type="button"
                  class="local-shot__image"
                  aria-label={`Open screenshot of ${monitor} at ${formatTime(shot.takenAt)}`}
                  onClick={() => onOpen(shot.dataUrl)}
                >
                  {body}
                </button>
              ) : (
                <span class="local-shot__image">{body}</span>
              )}
              <span class="local-shot__foot">
                {formatTime(shot.takenAt)} · {monitor}
              </span>
            </li>
          );
        })}
      </ul>
    </section>
  );
}

function Placeholders({ count }: { count: number }) {
  return (
    <div class="gallery-skeleton" data-testid="gallery-placeholders" aria-hidden="true">
      {Array.from({ length: count }, (_, i) => (
        <span key={i} class="skeleton-card" />
      ))}
    </div>
  );
}

function UsageList<R>({
  rows,
  name,
  empty,
  note,
}: {
  rows: R[];
  name: (row: R) => string;
  empty: string;
  note?: string;
}) {
  if (rows.length === 0) {
    return (
      <div class="empty-block">
        <p class="empty">{empty}</p>
        {note && <p class="empty-note">{note}</p>}
      </div>
    );
  }
  const seconds = (row: R) => num((row as { seconds?: unknown }).seconds) ?? 0;
  const top = Math.max(1, ...rows.map(seconds));
  return (
    <ul class="usage-list" data-testid="usage-list">
      {rows.slice(0, USAGE_ROWS).map((row, i) => (
        <li key={i} class="usage-row">
          <span class="usage-row__name">{name(row)}</span>
          <Bar fraction={share(seconds(row), top)} />
          <span class="usage-row__time">{formatDuration(seconds(row))}</span>
        </li>
      ))}
    </ul>
  );
}

export function Activity() {
  const [sub, setSub] = useState<SubTab>('screenshots');
  const [range, setRange] = useState<RangeValue>({ key: 'week', from: null, to: null });
  const [mode, setMode] = useState<'all' | 'ten'>('all');
  const [view, setView] = useState<'grid' | 'list'>('grid');
  const [columns, setColumns] = useState<Columns>(3);
  const [lightbox, setLightbox] = useState<string | null>(null);
  const still = useMediaQuery(REDUCED_MOTION);

  // The span is fixed when the range is chosen, so that paging keeps one window of time.
  const { from, to, problem } = useMemo(() => {
    const span = rangeSpan(range);
    return { from: isoTime(span.from), to: isoTime(span.to), problem: rangeProblem(span) };
  }, [range]);
  const usage = useUsage(from, to, problem === null);
  // A range that cannot be shown says why in place of every sub-tab, so that it does not pass
  // for a range without activity.
  const rangeError = problem ?? usage.refused;
  const { state: gallery, marker } = useGallery(from, to);
  const open = useCallback((src: string) => setLightbox(src), []);
  const closeLightbox = useCallback(() => setLightbox(null), []);

  const total = num(usage.summary?.totalSeconds);
  const tracked = num(usage.summary?.trackedSeconds) ?? 0;
  const discarded = num(usage.summary?.discardedSeconds) ?? 0;
  const avg = num(usage.summary?.avgActivityPct);

  const firstLoading = gallery.loading && gallery.items.length === 0;

  return (
    <section class={`dash-view activity${still ? ' is-still' : ''}`} data-testid="view-activity">
      <header class="view-head">
        <h2 class="dash-view__title">Activity</h2>
        <RangePicker value={range} onChange={setRange} />
      </header>

      <div class="subtabs" role="tablist" aria-label="Activity">
        {SUB_TABS.map((t) => (
          <button
            type="button"
            role="tab"
            key={t.id}
            class={`subtab${sub === t.id ? ' is-current' : ''}`}
            aria-selected={sub === t.id}
            onClick={() => setSub(t.id)}
          >
            {t.label}
          </button>
        ))}
      </div>

      {rangeError !== null && (
        <p class="error-line" role="alert" data-testid="range-error">
          {rangeError}
        </p>
      )}

      {rangeError === null && sub === 'apps' && (
        <UsageList rows={usage.apps} name={(r) => r.appName} empty="No app usage captured yet." />
      )}
      {rangeError === null && sub === 'urls' && (
        <UsageList
          rows={usage.urls}
          name={(r) => r.domain}
          empty="No website activity captured yet."
          note="Domains are sampled from the address bar of a supported browser while it’s the foreground window. Windows only."
        />
      )}

      {rangeError === null && sub === 'screenshots' && (
        <>
          <div class="cards cards--two">
            <article class="card stat-card">
              <h3 class="stat-card__label">Worked time</h3>
              <p class="stat-card__value" data-testid="worked-time">
                {total !== null ? formatDuration(total) : '—'}
              </p>
              {discarded > 0 && (
                <p class="stat-card__sub" data-testid="idle-removed">
                  {formatDuration(tracked)} tracked − {formatDuration(discarded)} idle removed
                </p>
              )}
            </article>
            <article class="card stat-card">
              <h3 class="stat-card__label">Avg. activity</h3>
              <p class="stat-card__value" data-testid="avg-activity">
                {avg !== null ? `${avg}%` : '—'}
              </p>
            </article>
          </div>

          <div class="gallery-bar">
            <div class="switch" role="group" aria-label="Screenshots shown">
              <button type="button" aria-pressed={mode === 'ten'} onClick={() => setMode('ten')}>
                Every 10 min
              </button>
              <button type="button" aria-pressed={mode === 'all'} onClick={() => setMode('all')}>
                All screenshots
              </button>
            </div>
            <div class="switch" role="group" aria-label="Layout">
              <button type="button" aria-pressed={view === 'grid'} onClick={() => setView('grid')}>
                Grid
              </button>
              <button type="button" aria-pressed={view === 'list'} onClick={() => setView('list')}>
                List
              </button>
            </div>
            {view === 'grid' && (
              <div class="switch switch--small" role="group" aria-label="Grid density">
                {([3, 4, 5, 6] as const).map((n) => (
                  <button
                    type="button"
                    key={n}
                    title={`${n} per row`}
                    aria-label={`${n} per row`}
                    aria-pressed={columns === n}
                    onClick={() => setColumns(n)}
                  >
                    ×{n}
                  </button>
                ))}
              </div>
            )}
            <span class="gallery-count" data-testid="gallery-count">
              {gallery.items.length} loaded
              {/* More is on its way only while paging goes on: not when done, not after a failure. */}
              {gallery.done || gallery.error !== null ? '' : '…'}
            </span>
          </div>

          {usage.local.length > 0 && <LocalBlock shots={usage.local} onOpen={open} />}

          <div
            class={`gallery gallery--${view}`}
            style={{ '--gallery-columns': String(columns) }}
            data-testid="gallery"
            aria-busy={gallery.loading}
          >
            {gallery.error !== null ? (
              <p class="error-line" role="alert" data-testid="gallery-error">
                Couldn’t load screenshots — {gallery.error}
              </p>
            ) : firstLoading ? (
              <Placeholders count={columns * 2} />
            ) : gallery.items.length === 0 && usage.local.length === 0 && gallery.done ? (
              <p class="empty">
                No screenshots captured yet — they appear within a minute of tracking.
              </p>
            ) : (
              <GalleryItems
                key={`${from}|${to}`}
                items={gallery.items}
                view={view}
                mode={mode}
                columns={columns}
                onOpen={open}
              />
            )}
            {gallery.error === null && gallery.loading && gallery.items.length > 0 && (
              <Placeholders count={columns} />
            )}
            {gallery.error === null && gallery.done && gallery.items.length > 0 && (
              <p class="gallery-end" data-testid="gallery-end">
                That’s everything in this range.
              </p>
            )}
            <div class="gallery-marker" ref={marker} aria-hidden="true" />
          </div>
        </>
      )}

      {lightbox !== null && <Lightbox src={lightbox} onClose={closeLightbox} />}
    </section>
  );
}
