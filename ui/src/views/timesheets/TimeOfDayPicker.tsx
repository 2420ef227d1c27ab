/**
 * A time-of-day field: type a time in any loose form, or pick a quarter hour from the list that
 * opens under it. The typed text only becomes the value when the field is left or Enter is
 * pressed, so half-typed times never reach the form.
 */
import { useEffect, useRef, useState } from 'preact/hooks';
import { useLatest } from '../../lib/hooks';
import { parseTimeOfDay, QUARTER_HOURS } from '../../lib/timeOfDay';

interface Props {
  /** "HH:MM". */
  value: string;
  onChange: (value: string) => void;
  label: string;
  testId: string;
}

export function TimeOfDayPicker({ value, onChange, label, testId }: Props) {
  const [text, setTextState] = useState(value);
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLUListElement>(null);
  // Handlers registered once per opening read the text being typed through this.
  const typed = useRef(value);
  const setText = (next: string) => {
    typed.current = next;
    setTextState(next);
  };
  const latest = useLatest({ value, onChange });

  /** Makes the typed text the value when it reads as a time, else shows the value again. */
  const commit = () => {
    const parsed = parseTimeOfDay(typed.current);
    const { value: current, onChange: report } = latest.current;
    if (parsed !== null) {
      setText(parsed);
      if (parsed !== current) report(parsed);
    } else {
      setText(current);
    }
  };

  // While the list is closed the field shows the value, whatever changed it.
  useEffect(() => {
    if (!open) setText(value);
  }, [value, open]);

  // A press anywhere else closes the list, keeping what was typed when it is a time.
  useEffect(() => {
    if (!open) return;
    const onPress = (event: MouseEvent) => {
      if (root.current?.contains(event.target as Node)) return;
      commit();
      setOpen(false);
    };
    document.addEventListener('mousedown', onPress);
    return () => document.removeEventListener('mousedown', onPress);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- set up once per opening; the handler reads the typed text and value through refs
  }, [open]);

  // The current time (or the quarter hour before it) is in view when the list opens.
  useEffect(() => {
    if (!open || !list.current) return;
    const marked = list.current.querySelector<HTMLElement>('[aria-selected="true"]');
    const near =
      marked ?? list.current.querySelector<HTMLElement>(`[data-time^="${value.slice(0, 2)}"]`);
    if (near && typeof near.scrollIntoView === 'function')
      near.scrollIntoView({ block: 'nearest' });
    // eslint-disable-next-line react-hooks/exhaustive-deps -- set up once per opening; the handler reads the typed text and value through refs
  }, [open]);

  const choose = (time: string) => {
    setText(time);
    setOpen(false);
    if (time !== value) onChange(time);
  };

  const listId = `${testId}-list`;

  return (
    <div class="time-picker" ref={root}>
      <input
        type="text"
        class="field__input time-picker__input"
        inputMode="numeric"
        placeholder="HH:MM"
        autocomplete="off"
        aria-label={label}
        role="combobox"
        aria-expanded={open}
        aria-controls={listId}
        data-testid={testId}
        value={text}
        onFocus={() => setOpen(true)}
        onClick={() => setOpen(true)}
        onInput={(e) => {
          // Typing after Enter closed the list opens it again, so the text is not overwritten.
          setText(e.currentTarget.value);
          setOpen(true);
        }}
        onBlur={() => {
          commit();
          setOpen(false);
        }}
        onKeyDown={(event) => {
          if (event.key === 'Enter') {
            event.preventDefault();
            commit();
            setOpen(false);
          } else if (event.key === 'Escape') {
            // With the list open only the list closes; the dialog around the field stays open.
            if (open) {
              event.preventDefault();
              event.stopPropagation();
            }
            setText(value);
            setOpen(false);
          }
        }}
      />
      {open && (
        <ul class="time-picker__list" role="listbox" id={listId} aria-label={label} ref={list}>
          {QUARTER_HOURS.map((time) => (
            <li
              key={time}
              role="option"
              class={`time-picker__option${time === value ? ' is-selected' : ''}`}
              aria-selected={time === value}
              data-time={time}
              // Keeps the focus in the field, so choosing does not first commit the typed text.
              onMouseDown={(event) => event.preventDefault()}
              onClick={(event) => {
                // Inside a <label> the click would go on to the field, whose click opens the list
                // again; cancelling it keeps the list closed wherever the picker sits.
                event.preventDefault();
                choose(time);
              }}
            >
              {time}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
