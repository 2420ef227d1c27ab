/** "Add a time note" for the running session; a click outside closes it. */
import { useEffect, useRef, useState } from 'preact/hooks';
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
    <div
      class="overlay frame-banner"
      data-testid="note-overlay"
      onClick={(event) => {
        if (event.target === event.currentTarget) controller.closeNote();
      }}
    >
      {/* A form may not be a dialog itself; the form inside lays out as the dialog's own content. */}
      <div
        class="dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby="note-title"
        data-testid="note-dialog"
        onKeyDown={(event) => event.key === 'Escape' && controller.closeNote()}
      >
        <h2 id="note-title" class="dialog__title">
          Add a time note
        </h2>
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
      </div>
    </div>
  );
}
