import { Fragment } from 'preact';

/**
 * Text that changes every second, such as a running clock. Each new text is drawn as a new text
 * node rather than by editing the node in place: for an edit in place the web engine runs its
 * display-refresh loop for about twenty frames after the change, and the processes wake for each
 * of them, while a node put in the old one's place costs the one repaint it needs. Keyed by the
 * text, the node is replaced when the text changes and kept when it does not.
 */
export function MovingText({ text }: { text: string }) {
  return <Fragment key={text}>{text}</Fragment>;
}
