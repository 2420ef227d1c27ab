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

/**
 * `primary`: the pane is the window's main content (no dashboard beside it); otherwise it stands
 * beside the dashboard, which is then the main content.
 */
export function WidgetPane({
  children,
  footer,
  primary = true,
}: {
  children?: ComponentChildren;
  footer?: ComponentChildren;
  primary?: boolean;
}) {
  // The role changes on the same element, so the timer below it is not drawn anew.
  return (
    <section
      class="widget-pane"
      data-testid="widget-pane"
      role={primary ? 'main' : 'complementary'}
      aria-label="Timer"
    >
      <header class="widget-pane__head">
        {/* The product mark is the window's title for assistive technology. */}
        <h1 class="widget-pane__title">
          <img
            class="brand-badge"
            src="/brand/icon-badge.svg"
            alt="Kelvory"
            width={44}
            height={44}
          />
        </h1>
      </header>
      <div class="widget-pane__body">{children}</div>
      <footer class="widget-pane__foot">
        {footer}
        <ExpandButton />
      </footer>
    </section>
  );
}
