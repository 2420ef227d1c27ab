/** "Add a time note" for the running session; a click outside or Escape closes it. */
import { useEffect, useRef, useState } from 'preact/hooks';
import { Dialog } from '../../components/Dialog';
import { useController } from './context';

export const NOTE_MAX_LENGTH = 500;

export function NoteDialog() {
  const controller = useController();
  const [text, setText] = useState('');
  const area = useRef<HTMLTextAreaElement>(null);
  useEffect(() => area.current?.focus(), []);

  const save = (event: Event) => {
    event.preventDefault();
    void controller.saveNote(text);
  };

  return (
    <Dialog
      overlayClass="frame-banner"
      overlayTestId="note-overlay"
      testId="note-dialog"
      title="Add a time note"
      titleId="note-title"
      onOutsideClick={() => controller.closeNote()}
      onEscape={() => controller.closeNote()}
    >
      {/* A form may not be a dialog itself; the form inside lays out as the dialog's own content. */}
      <form class="note__form" onSubmit={save}>
        <textarea
          ref={area}
          class="field__input note__text"
          aria-label="Note"
          data-testid="note-text"
          maxLength={NOTE_MAX_LENGTH}
          rows={4}
          placeholder="What are you working on?"
          value={text}
          onInput={(e) => setText(e.currentTarget.value)}
        />
        <div class="dialog__actions">
          <button
            type="button"
            class="btn btn--ghost"
            data-testid="note-cancel"
            onClick={() => controller.closeNote()}
          >
            Cancel
          </button>
          <button
            type="submit"
            class="btn btn--primary"
            data-testid="note-save"
            disabled={text.trim() === ''}
          >
            Save note
          </button>
        </div>
      </form>
    </Dialog>
  );
}
