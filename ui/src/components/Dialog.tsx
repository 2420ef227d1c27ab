/**
 * The frame of a modal dialog: the dimmed overlay over the window and the box in it, named by its
 * title heading, with where the keyboard focus goes and what Escape or a click outside the box
 * does. The content after the title is the dialog's own.
 */
import type { ComponentChildren } from 'preact';
import { useEffect, useRef } from 'preact/hooks';
import { useFocusOnShow, useLatest } from '../lib/hooks';

interface DialogProps {
  /** The overlay's classes after `overlay`: where it lies and what it covers. */
  overlayClass: string;
  overlayTestId: string;
  /** The box's classes after `dialog`. */
  boxClass?: string;
  testId: string;
  /** `alertdialog` for a question the member must answer before going on. */
  role?: 'dialog' | 'alertdialog';
  /** The heading, which names the dialog. */
  title: string;
  /**
   * The heading's id: the box is named by pointing at the heading. Without one, the box carries
   * the title as its label.
   */
  titleId?: string;
  /** The id of the text that says what the dialog asks. */
  describedBy?: string;
  /** The dialog shows work under way. */
  busy?: boolean;
  /** Shown before the heading (a spinner). */
  lead?: ComponentChildren;
  /**
   * When given, the box itself takes the focus when it opens and again whenever this changes;
   * without it the content focuses what it wants (a field to type in).
   */
  focusKey?: unknown;
  /** The focus goes back to where it was before the dialog opened once it closes. */
  returnFocus?: boolean;
  /** A click on the overlay outside the box. */
  onOutsideClick?: () => void;
  /** Escape, unless a control inside the dialog used the key for itself (closing its list). */
  onEscape?: () => void;
  /** Escape counts wherever the focus is, not only inside the box. */
  escapeAnywhere?: boolean;
  children: ComponentChildren;
}

export function Dialog({
  overlayClass,
  overlayTestId,
  boxClass,
  testId,
  role = 'dialog',
  title,
  titleId,
  describedBy,
  busy,
  lead,
  focusKey,
  returnFocus,
  onOutsideClick,
  onEscape,
  escapeAnywhere,
  children,
}: DialogProps) {
  // Before the box takes the focus: what has it now opened the dialog.
  useEffect(() => {
    if (!returnFocus) return;
    // A keyboard user goes on from the button that opened the dialog once it closes.
    const opener = document.activeElement as HTMLElement | null;
    return () => opener?.focus?.();
  }, [returnFocus]);
  const takesFocus = focusKey !== undefined;
  const focusRef = useFocusOnShow<HTMLDivElement>(focusKey);
  const box = useRef<HTMLDivElement | null>(null);

  // Read when the key comes: the handler may come and go (none while the dialog is busy), and the
  // listener stays in place all the while.
  const escape = useLatest(onEscape);
  const anywhere = useLatest(escapeAnywhere);
  useEffect(() => {
    // On the window, after the controls' own listeners: a list that closed on Escape marks the key
    // as used, and the dialog stays open.
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented || !escape.current) return;
      const inside = event.target instanceof Node && box.current?.contains(event.target);
      if (inside || anywhere.current) escape.current();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [escape, anywhere]);

  return (
    <div
      class={`overlay ${overlayClass}`}
      data-testid={overlayTestId}
      onClick={
        onOutsideClick &&
        ((event) => {
          if (event.target === event.currentTarget) onOutsideClick();
        })
      }
    >
      <div
        ref={(element) => {
          box.current = element;
          focusRef.current = element;
        }}
        tabIndex={takesFocus ? -1 : undefined}
        class={boxClass ? `dialog ${boxClass}` : 'dialog'}
        role={role}
        aria-modal="true"
        aria-labelledby={titleId}
        aria-label={titleId === undefined ? title : undefined}
        aria-describedby={describedBy}
        aria-busy={busy ? 'true' : undefined}
        data-testid={testId}
      >
        {lead}
        <h2 id={titleId} class="dialog__title">
          {title}
        </h2>
        {children}
      </div>
    </div>
  );
}
