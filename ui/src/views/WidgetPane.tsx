/**
 * The always-visible narrow pane: the product mark, the timer screen (its children) and the footer
 * with the timer's buttons and the expand or collapse button.
 */
import type { ComponentChildren } from 'preact';
import { CollapseIcon, ExpandIcon } from '../components/icons';
import { useFrame } from './frame';

export function ExpandButton() {
  const { expanded, toggleExpanded } = useFrame();
  const label = expanded ? 'Hide dashboard' : 'Show dashboard';
  return (
    <button
      type="button"
      class="icon-btn"
      aria-label={label}
      title={label}
      aria-expanded={expanded}
      data-testid="toggle-expanded"
      onClick={toggleExpanded}
    >
      {expanded ? <CollapseIcon /> : <ExpandIcon />}
    </button>
  );
}

export function WidgetPane({
  children,
  footer,
}: {
  children?: ComponentChildren;
  footer?: ComponentChildren;
}) {
  return (
    <aside class="widget-pane" data-testid="widget-pane" aria-label="Timer">
      <header class="widget-pane__head">
        <img class="brand-badge" src="/brand/icon-badge.svg" alt="Kelvory" width={44} height={44} />
      </header>
      <div class="widget-pane__body">{children}</div>
      <footer class="widget-pane__foot">
        {footer}
        <ExpandButton />
      </footer>
    </aside>
  );
}
