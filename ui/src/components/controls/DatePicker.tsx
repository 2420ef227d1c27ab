/**
 * A calendar-day picker: a button showing the day as dd/mm/yyyy and a month panel. Every day of
 * the panel is a button of its own, so Tab reaches each; Escape closes the panel.
 */
import { useEffect, useRef, useState } from 'preact/hooks';
import { dayStart } from '../../lib/sessions';
import {
  dayValue,
  displayDay,
  endOfDay,
  monthCells,
  MONTHS,
  parseDay,
  WEEKDAY_HEADS,
} from './dates';
import { usePopover } from './popover';

interface Props {
  /** A "yyyy-mm-dd" day, or null. */
  value: string | null;
  onChange: (value: string | null) => void;
  /** The earliest day that may be chosen. */
  min?: string | null;
  /** The latest day that may be chosen. */
  max?: string | null;
  placeholder?: string;
  /** Names the button for assistive technology ("Start date"). */
  label?: string;
}

const fullDate = (d: Date) =>
  d.toLocaleDateString('en-GB', {
    weekday: 'long',
    day: 'numeric',
    month: 'long',
    year: 'numeric',
  });

export function DatePicker({ value, onChange, min, max, placeholder, label }: Props) {
  const { open, setOpen, close, rootRef, buttonRef } = usePopover<
    HTMLDivElement,
    HTMLButtonElement
  >();
  const panelRef = useRef<HTMLDivElement>(null);
  const selected = parseDay(value);
  const [page, setPage] = useState(() => {
    const d = selected ?? new Date();
    return { year: d.getFullYear(), month: d.getMonth() };
  });

  // Opening shows the chosen day's month, or today's, and puts the focus on that day.
  useEffect(() => {
    if (!open) return;
    const d = parseDay(value) ?? new Date();
    setPage({ year: d.getFullYear(), month: d.getMonth() });
    // eslint-disable-next-line react-hooks/exhaustive-deps -- only opening re-aims the month; a value chosen while open must not move the page
  }, [open]);
  useEffect(() => {
    if (!open) return;
    const panel = panelRef.current;
    const target =
      panel?.querySelector<HTMLElement>('.date-picker__day[aria-pressed="true"]:not(:disabled)') ??
      panel?.querySelector<HTMLElement>('.date-picker__day.is-today:not(:disabled)') ??
      panel?.querySelector<HTMLElement>('.date-picker__day:not(:disabled)');
    target?.focus();
  }, [open]);

  const earliest = parseDay(min)?.getTime() ?? -Infinity;
  const latest = max && parseDay(max) ? endOfDay(parseDay(max)!).getTime() : Infinity;
  const today = dayStart().getTime();
  // Out of bounds the same way as a day of the panel: today may not be chosen by its own button
  // either, or a start could land after the end.
  const todayAllowed = !(today > latest || endOfDay(today).getTime() < earliest);

  const pick = (next: string | null) => {
    onChange(next);
    close(true);
  };
  const step = (delta: number) =>
    setPage(({ year, month }) => {
      const d = new Date(year, month + delta, 1);
      return { year: d.getFullYear(), month: d.getMonth() };
    });

  const shown = displayDay(value);
  return (
    <div class={`date-picker${open ? ' is-open' : ''}`} ref={rootRef}>
      <button
        type="button"
        class="date-picker__button"
        ref={buttonRef}
        aria-haspopup="dialog"
        aria-expanded={open}
        aria-label={label ? `${label}: ${shown ?? 'none'}` : undefined}
        onClick={() => (open ? close(true) : setOpen(true))}
      >
        <span class="date-picker__sign" aria-hidden="true">
          📅
        </span>
        <span class={shown ? 'date-picker__value' : 'date-picker__placeholder'}>
          {shown ?? placeholder ?? 'Pick a date'}
        </span>
      </button>
      {open && (
        <div class="date-picker__panel" role="dialog" aria-label="Choose date" ref={panelRef}>
          <div class="date-picker__head">
            <button
              type="button"
              class="date-picker__nav"
              aria-label="Previous month"
              onClick={() => step(-1)}
            >
              ‹
            </button>
            <span class="date-picker__title" aria-live="polite">
              {MONTHS[page.month]} {page.year}
            </span>
            <button
              type="button"
              class="date-picker__nav"
              aria-label="Next month"
              onClick={() => step(1)}
            >
              ›
            </button>
          </div>
          <div class="date-picker__grid">
            {WEEKDAY_HEADS.map((h) => (
              <span class="date-picker__weekday" key={h} aria-hidden="true">
                {h}
              </span>
            ))}
            {monthCells(page.year, page.month).map((d, i) => {
              if (!d) return <span class="date-picker__blank" key={`b${i}`} />;
              const t = d.getTime();
              const isSelected = selected !== null && selected.getTime() === t;
              const isToday = t === today;
              // A day is out of bounds when it starts after the latest allowed moment or ends
              // before the earliest one.
              const disabled = t > latest || endOfDay(d).getTime() < earliest;
              return (
                <button
                  type="button"
                  key={t}
                  class={`date-picker__day${isSelected ? ' is-selected' : ''}${isToday ? ' is-today' : ''}`}
                  aria-pressed={isSelected}
                  aria-current={isToday ? 'date' : undefined}
                  aria-label={fullDate(d)}
                  disabled={disabled}
                  onClick={() => pick(dayValue(d))}
                >
                  {d.getDate()}
                </button>
              );
            })}
          </div>
          <div class="date-picker__foot">
            <button type="button" class="date-picker__link" onClick={() => pick(null)}>
              Clear
            </button>
            <button
              type="button"
              class="date-picker__link"
              disabled={!todayAllowed}
              onClick={() => {
                const now = new Date();
                setPage({ year: now.getFullYear(), month: now.getMonth() });
                pick(dayValue(now));
              }}
            >
              Today
            </button>
          </div>
        </div>
      )}
    </div>
  );
}
