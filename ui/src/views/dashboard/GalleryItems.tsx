/**
 * The gallery's screenshots, drawn as a window over them: only the rows near the visible area are
 * in the document and two spacers stand for the rest. A month of screenshots is thousands of
 * cards; drawn whole, each card's elements and picture stay with the web process for as long as
 * the view is open, however far the reader has scrolled past them.
 */
import { memo } from 'preact/compat';
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { formatShortDate, formatTime } from '../../lib/format';
import type { Screenshot } from '../../service/types';
import { Bar } from './charts';
import { firstPerSlot, groupByHour, plural } from './figures';
import { rowWindow, type RowWindow } from './rowWindow';
import { Thumb } from './Thumb';

/**
 * A date or time written through the locale, remembered by the local day or minute it names.
 * Each writing builds a locale formatter of its own, and a long gallery writes thousands (every
 * card, and every item again at each page for its hour group): scrolled through 1,000
 * screenshots, those formatters kept well over a hundred megabytes in the web process.
 */
function remembered(write: (t: Date) => string, part: (t: Date) => string) {
  const known = new Map<string, string>();
  return (value: string | Date): string => {
    const t = value instanceof Date ? value : new Date(value);
    if (Number.isNaN(t.getTime())) return write(t);
    const key = part(t);
    let text = known.get(key);
    if (text === undefined) known.set(key, (text = write(t)));
    return text;
  };
}

const shortDate = remembered(
  formatShortDate,
  (t) => `${t.getFullYear()}-${t.getMonth()}-${t.getDate()}`,
);
const clock = remembered(formatTime, (t) => `${t.getHours()}:${t.getMinutes()}`);

/** How far beyond the visible area (in pixels) rows stay drawn, so that scrolling and Tab find them. */
export const OVERSCAN_PX = 600;

export type GalleryRow =
  | { kind: 'head'; key: string; label: string; count: number }
  | { kind: 'cards'; key: string; label: string; shots: Screenshot[]; first: number }
  | { kind: 'item'; key: string; shot: Screenshot };

/**
 * The rows of the gallery: in the grid a heading per hour group followed by its cards, `columns`
 * to a row ("ten" keeps the first screenshot of each ten-minute slot and monitor); in the list a
 * row for every screenshot, whatever the mode.
 */
export function galleryRows(
  items: readonly Screenshot[],
  view: 'grid' | 'list',
  mode: 'all' | 'ten',
  columns: number,
): GalleryRow[] {
  if (view === 'list') return items.map((shot) => ({ kind: 'item', key: `i${shot.id}`, shot }));
  const shown = mode === 'ten' ? firstPerSlot(items) : items;
  const rows: GalleryRow[] = [];
  for (const group of groupByHour(shown, shortDate)) {
    rows.push({
      kind: 'head',
      key: `h${group.label}`,
      label: group.label,
      count: group.items.length,
    });
    for (let first = 0; first < group.items.length; first += columns) {
      rows.push({
        kind: 'cards',
        key: `c${group.label}|${first}`,
        label: group.label,
        shots: group.items.slice(first, first + columns),
        first,
      });
    }
  }
  return rows;
}

// Sizes of a row not yet drawn, from the gallery's stylesheet; a drawn row is measured instead.
const CARD_GAP = 12;
const CARD_CHROME = 80; // padding, border, project line, foot and the space below a row
const HEAD_HEIGHT = 34;
const ITEM_HEIGHT = 72;

function estimate(row: GalleryRow, width: number, columns: number): number {
  if (row.kind === 'head') return HEAD_HEIGHT;
  if (row.kind === 'item') return ITEM_HEIGHT;
  const card = Math.max(0, (width - CARD_GAP * (columns - 1)) / columns);
  return Math.round(card * (9 / 16)) + CARD_CHROME;
}

/** An element's height with its margins: the space it takes in the gallery's column. */
function outerHeight(element: Element): number {
  const height = element.getBoundingClientRect().height;
  const style = getComputedStyle(element);
  const margins = (parseFloat(style.marginTop) || 0) + (parseFloat(style.marginBottom) || 0);
  return height > 0 ? height + margins : 0;
}

/**
 * A card about to leave the window while it has the keyboard focus would take the focus with it
 * to the document's start; the list itself takes it instead, so that Tab goes on from the cards
 * around the view.
 */
function keepFocus(box: HTMLElement, rows: readonly GalleryRow[], next: RowWindow) {
  const focused = document.activeElement;
  if (!focused || focused === box || !box.contains(focused)) return;
  const key = focused.closest<HTMLElement>('[data-row]')?.dataset.row;
  const index = rows.findIndex((r) => r.key === key);
  if (index >= next.start && index < next.end) return;
  box.focus({ preventScroll: true });
}

const sameWindow = (a: RowWindow, b: RowWindow) =>
  a.start === b.start && a.end === b.end && a.before === b.before && a.after === b.after;

/**
 * The window over `rows` for the list in `box`. Rows drawn are measured and remembered by key
 * (until the layout changes); the others are estimated from the list's width. The window follows
 * the page's scrolling, the window's size and the rows themselves.
 */
function useRowWindow(rows: readonly GalleryRow[], columns: number, layout: string) {
  const box = useRef<HTMLDivElement>(null);
  const measured = useRef(new Map<string, number>());
  const width = useRef(0);
  const [win, setWin] = useState<RowWindow>(() =>
    rowWindow(
      rows.map((r) => estimate(r, 0, columns)),
      0,
      typeof window === 'undefined' ? 0 : window.innerHeight,
      OVERSCAN_PX,
    ),
  );
  const latest = useRef({ rows, columns, win });
  latest.current = { rows, columns, win };

  // Every cached height belongs to one arrangement of the rows.
  const arrangement = useRef(layout);
  if (arrangement.current !== layout) {
    arrangement.current = layout;
    measured.current.clear();
  }

  const update = useRef(() => {
    const element = box.current;
    if (!element) return;
    const { rows: now, columns: cols, win: shown } = latest.current;
    const rect = element.getBoundingClientRect();
    if (rect.width !== width.current) {
      // Narrower or wider cards are shorter or taller: the old measures no longer hold.
      if (width.current !== 0) measured.current.clear();
      width.current = rect.width;
    }
    // A drawn row keeps its height while the layout stays (pictures have a fixed shape), so each
    // is measured once: scrolling then reads no style at all.
    for (const drawn of element.querySelectorAll<HTMLElement>('[data-row]')) {
      const key = drawn.dataset.row!;
      if (measured.current.has(key)) continue;
      const height = outerHeight(drawn);
      if (height > 0) measured.current.set(key, height);
    }
    // A row not drawn yet is taken to be as tall as the drawn rows of its kind (all card rows of
    // one density are alike), so that the spacers barely change as rows come and go.
    const sum = { head: 0, cards: 0, item: 0 };
    const count = { head: 0, cards: 0, item: 0 };
    for (const r of now) {
      const h = measured.current.get(r.key);
      if (h === undefined) continue;
      sum[r.kind] += h;
      count[r.kind] += 1;
    }
    const heights = now.map(
      (r) =>
        measured.current.get(r.key) ??
        (count[r.kind] > 0 ? sum[r.kind] / count[r.kind] : estimate(r, rect.width, cols)),
    );
    const next = rowWindow(heights, -rect.top, window.innerHeight, OVERSCAN_PX);
    if (!sameWindow(next, shown)) {
      keepFocus(element, now, next);
      latest.current.win = next;
      setWin(next);
    }
  }).current;

  // After every drawing: the new rows are measured, and the window moves if they changed it.
  useLayoutEffect(update);

  useEffect(() => {
    window.addEventListener('scroll', update, { capture: true, passive: true });
    window.addEventListener('resize', update);
    const resized = typeof ResizeObserver === 'function' ? new ResizeObserver(update) : null;
    if (box.current) resized?.observe(box.current);
    return () => {
      window.removeEventListener('scroll', update, { capture: true });
      window.removeEventListener('resize', update);
      resized?.disconnect();
    };
  }, [update]);

  // Rows may have gone (a denser grid, the other mode) since the window was taken.
  const end = Math.min(win.end, rows.length);
  const start = Math.min(win.start, end);
  return { box, start, end, before: win.before, after: win.after };
}

const pctTone = (pct: number) => (pct >= 50 ? 'high' : 'low');

// Cards already shown are not drawn again when a page is appended or the window moves.
const ShotCard = memo(function ShotCard({
  shot,
  delay,
  seen,
  onOpen,
}: {
  shot: Screenshot;
  delay: number;
  seen: Set<string>;
  onOpen: (src: string) => void;
}) {
  // A card rises in the first time it appears; scrolled back into the window it is simply there.
  const [fresh] = useState(() => !seen.has(shot.id));
  seen.add(shot.id);
  const pct = Math.round(shot.activityPct);
  const time = clock(shot.takenAt);
  const url = shot.url;
  return (
    <li
      class={`shot-card${fresh ? '' : ' is-shown'}`}
      data-shot={shot.id}
      style={fresh ? { animationDelay: `${delay}s` } : undefined}
    >
      <span class="shot-card__project">{shot.project ?? ''}</span>
      {url ? (
        <button
          type="button"
          class="shot-card__image"
          aria-label={`Open screenshot of ${shot.project ?? 'a project'} at ${time}`}
          onClick={() => onOpen(url)}
        >
          <Thumb src={shot.thumbUrl || url} />
        </button>
      ) : (
        <span class="shot-card__image shot-missing">n/a</span>
      )}
      <span class="shot-card__foot">
        <span>{time}</span>
        <Bar fraction={shot.activityPct / 100} tone={pctTone(shot.activityPct)} />
        <span>{pct}%</span>
      </span>
    </li>
  );
});

const ShotRow = memo(function ShotRow({
  shot,
  rowKey,
  onOpen,
}: {
  shot: Screenshot;
  rowKey: string;
  onOpen: (src: string) => void;
}) {
  const pct = Math.round(shot.activityPct);
  const url = shot.url;
  return (
    <li class="shot-row" data-row={rowKey} data-shot={shot.id}>
      {url ? (
        <button
          type="button"
          class="shot-row__thumb"
          aria-label={`Open screenshot taken ${clock(shot.takenAt)}`}
          onClick={() => onOpen(url)}
        >
          <Thumb src={shot.thumbUrl || url} />
        </button>
      ) : (
        <span class="shot-row__thumb shot-missing">n/a</span>
      )}
      <span class="shot-row__project">{shot.project ?? ''}</span>
      <span class="shot-row__when">
        {shortDate(shot.takenAt)} · {clock(shot.takenAt)}
      </span>
      <Bar fraction={shot.activityPct / 100} tone={pctTone(shot.activityPct)} />
      <span class="shot-row__pct">{pct}%</span>
      <span class="shot-row__monitor">mon {shot.monitorIndex + 1}</span>
    </li>
  );
});

/** Consecutive drawn rows of one hour group, so each group keeps its own section. */
function bySection(rows: readonly GalleryRow[]): { label: string; rows: GalleryRow[] }[] {
  const sections: { label: string; rows: GalleryRow[] }[] = [];
  for (const row of rows) {
    if (row.kind === 'item') continue;
    const last = sections.at(-1);
    if (last && last.label === row.label) last.rows.push(row);
    else sections.push({ label: row.label, rows: [row] });
  }
  return sections;
}

export function GalleryItems({
  items,
  view,
  mode,
  columns,
  onOpen,
}: {
  items: readonly Screenshot[];
  view: 'grid' | 'list';
  mode: 'all' | 'ten';
  columns: number;
  onOpen: (src: string) => void;
}) {
  const rows = useMemo(() => galleryRows(items, view, mode, columns), [items, view, mode, columns]);
  const { box, start, end, before, after } = useRowWindow(
    rows,
    columns,
    `${view}|${mode}|${columns}`,
  );
  const seen = useRef(new Set<string>()).current;
  const drawn = rows.slice(start, end);

  return (
    <div class="shot-window" ref={box} tabIndex={-1} data-testid="shot-window">
      <div class="shot-window__spacer" style={{ height: `${before}px` }} aria-hidden="true" />
      {view === 'list' ? (
        <ul class="shot-list">
          {drawn.map(
            (row) =>
              row.kind === 'item' && (
                <ShotRow key={row.key} rowKey={row.key} shot={row.shot} onOpen={onOpen} />
              ),
          )}
        </ul>
      ) : (
        bySection(drawn).map((section) => (
          <section class="shot-group" key={section.label}>
            {section.rows.map((row) =>
              row.kind === 'head' ? (
                <h4 class="shot-group__head" key={row.key} data-row={row.key}>
                  {row.label} <span>{plural(row.count, 'screenshot')}</span>
                </h4>
              ) : row.kind === 'cards' ? (
                <ul class="shot-grid" key={row.key} data-row={row.key}>
                  {row.shots.map((shot, i) => (
                    <ShotCard
                      key={shot.id}
                      shot={shot}
                      delay={0.02 * Math.min(row.first + i, 8)}
                      seen={seen}
                      onOpen={onOpen}
                    />
                  ))}
                </ul>
              ) : null,
            )}
          </section>
        ))
      )}
      <div class="shot-window__spacer" style={{ height: `${after}px` }} aria-hidden="true" />
    </div>
  );
}
