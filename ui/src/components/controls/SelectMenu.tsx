/**
 * A drop-down choice: a button showing the chosen option's label and a list of the options. Arrow
 * keys move through the list, Enter or Space chooses, Escape closes.
 */
import { useEffect, useRef } from 'preact/hooks';
import { usePopover } from './popover';

export interface SelectOption<V extends string = string> {
  value: V;
  label: string;
}

interface Props<V extends string> {
  value: V;
  options: readonly SelectOption<V>[];
  onChange: (value: V) => void;
  /** Names the control for assistive technology. */
  label: string;
  class?: string;
}

export function SelectMenu<V extends string>({
  value,
  options,
  onChange,
  label,
  class: extra,
}: Props<V>) {
  const { open, setOpen, close, rootRef, buttonRef } = usePopover<
    HTMLDivElement,
    HTMLButtonElement
  >();
  const listRef = useRef<HTMLDivElement>(null);
  const current = options.find((o) => o.value === value);
  const shown = current ? current.label : value;

  // The list takes the focus on the chosen option, so arrow keys work at once.
  useEffect(() => {
    if (!open) return;
    const list = listRef.current;
    const chosen = list?.querySelector<HTMLElement>('[aria-selected="true"]');
    (chosen ?? list?.querySelector<HTMLElement>('[role="option"]'))?.focus();
  }, [open]);

  const choose = (next: V) => {
    close(true);
    if (next !== value) onChange(next);
  };

  const onListKey = (event: KeyboardEvent) => {
    const items = [...(listRef.current?.querySelectorAll<HTMLElement>('[role="option"]') ?? [])];
    const at = items.indexOf(document.activeElement as HTMLElement);
    let next = at;
    if (event.key === 'ArrowDown') next = Math.min(items.length - 1, at + 1);
    else if (event.key === 'ArrowUp') next = Math.max(0, at - 1);
    else if (event.key === 'Home') next = 0;
    else if (event.key === 'End') next = items.length - 1;
    else if (event.key === 'Tab') {
      close(false);
      return;
    } else return;
    event.preventDefault();
    items[next]?.focus();
  };

  return (
    <div class={`select-menu${open ? ' is-open' : ''}${extra ? ` ${extra}` : ''}`} ref={rootRef}>
      <button
        type="button"
        class="select-menu__button"
        ref={buttonRef}
        aria-haspopup="listbox"
        aria-expanded={open}
        // The name holds what the button shows, so a member who says the words they see (speech
        // input) reaches it, and a screen reader hears the choice with the label.
        aria-label={`${label}: ${shown}`}
        onClick={() => (open ? close(true) : setOpen(true))}
      >
        <span class="select-menu__value">{shown}</span>
        <span class="select-menu__chevron" aria-hidden="true">
          ▾
        </span>
      </button>
      {open && (
        <div
          class="select-menu__list"
          role="listbox"
          aria-label={label}
          ref={listRef}
          onKeyDown={onListKey}
        >
          {options.map((o) => (
            <button
              type="button"
              role="option"
              key={o.value}
              class="select-menu__option"
              aria-selected={o.value === value}
              onClick={() => choose(o.value)}
            >
              <span class="select-menu__tick" aria-hidden="true">
                {o.value === value ? '✓' : ''}
              </span>
              {o.label}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
