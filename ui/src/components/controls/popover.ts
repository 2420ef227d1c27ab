/**
 * Shared behaviour of the controls' drop-down panels: a mouse press outside the control or the
 * Escape key closes the panel, and the keyboard focus goes back to the button that opened it.
 */
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';

export function usePopover<Root extends HTMLElement, Button extends HTMLElement>() {
  const [open, setOpen] = useState(false);
  const rootRef = useRef<Root>(null);
  const buttonRef = useRef<Button>(null);

  const close = useCallback((refocus = true) => {
    setOpen(false);
    if (refocus) buttonRef.current?.focus();
  }, []);

  useEffect(() => {
    if (!open) return;
    const onPress = (event: MouseEvent) => {
      const root = rootRef.current;
      // A press elsewhere moves the focus there itself; taking it back would fight the user.
      if (root && event.target instanceof Node && !root.contains(event.target)) close(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      event.stopPropagation();
      close(true);
    };
    document.addEventListener('mousedown', onPress);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onPress);
      document.removeEventListener('keydown', onKey);
    };
  }, [open, close]);

  return { open, setOpen, close, rootRef, buttonRef };
}
