/** A screenshot over the whole window; a click outside the image, "✕" or Escape closes it. */
import { useEffect, useRef } from 'preact/hooks';
import { REDUCED_MOTION, useMediaQuery } from '../../lib/hooks';

export function Lightbox({ src, onClose }: { src: string; onClose: () => void }) {
  const close = useRef<HTMLButtonElement>(null);
  const still = useMediaQuery(REDUCED_MOTION);
  useEffect(() => {
    // The focus goes back where it was (the card that opened it) when the lightbox closes.
    const before = document.activeElement as HTMLElement | null;
    close.current?.focus();
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') {
        event.preventDefault();
        onClose();
      }
    };
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('keydown', onKey);
      before?.focus?.();
    };
  }, [onClose]);
  return (
    <div
      class={`lightbox${still ? ' is-still' : ''}`}
      role="dialog"
      aria-modal="true"
      aria-label="Screenshot"
      data-testid="lightbox"
      onClick={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <button
        type="button"
        class="lightbox__close"
        aria-label="Close"
        ref={close}
        onClick={onClose}
      >
        ✕
      </button>
      <img class="lightbox__image" src={src} alt="Screenshot" decoding="async" />
    </div>
  );
}
