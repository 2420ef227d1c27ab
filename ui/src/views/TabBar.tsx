/**
 * The dashboard's navigation: five tabs with a marker that slides to the current one, and the
 * sign-out button. Arrow keys, Home and End move between tabs.
 */
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { PowerIcon } from '../components/icons';
import { TABS, type TabId } from './frame';

interface Props {
  current: TabId;
  onSelect: (tab: TabId) => void;
  onSignOut: () => void;
  signingOut: boolean;
}

export const tabId = (tab: TabId) => `tab-${tab}`;
export const panelId = (tab: TabId) => `panel-${tab}`;

export function TabBar({ current, onSelect, onSignOut, signingOut }: Props) {
  const listRef = useRef<HTMLDivElement>(null);
  const [marker, setMarker] = useState<{
    left: number;
    top: number;
    width: number;
    height: number;
  } | null>(null);

  useLayoutEffect(() => {
    const list = listRef.current;
    if (!list) return;
    const measure = () => {
      const active = list.querySelector<HTMLElement>(`#${tabId(current)}`);
      // With large text the tabs wrap onto a second line; the marker follows onto it.
      if (active)
        setMarker({
          left: active.offsetLeft,
          top: active.offsetTop,
          width: active.offsetWidth,
          height: active.offsetHeight,
        });
    };
    measure();
    // Tab widths change when the web fonts arrive and when the window is resized.
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(measure) : null;
    observer?.observe(list);
    window.addEventListener('resize', measure);
    void document.fonts?.ready.then(measure);
    return () => {
      observer?.disconnect();
      window.removeEventListener('resize', measure);
    };
  }, [current]);

  const onKeyDown = (event: KeyboardEvent) => {
    const index = TABS.findIndex((t) => t.id === current);
    let next = index;
    if (event.key === 'ArrowRight') next = (index + 1) % TABS.length;
    else if (event.key === 'ArrowLeft') next = (index - 1 + TABS.length) % TABS.length;
    else if (event.key === 'Home') next = 0;
    else if (event.key === 'End') next = TABS.length - 1;
    else return;
    event.preventDefault();
    const tab = TABS[next]!.id;
    onSelect(tab);
    listRef.current?.querySelector<HTMLElement>(`#${tabId(tab)}`)?.focus();
  };

  return (
    <nav class="dash-nav" aria-label="Dashboard">
      <div class="tabs" role="tablist" ref={listRef} onKeyDown={onKeyDown}>
        {marker && (
          <span
            class="tabs__marker"
            aria-hidden="true"
            style={{
              transform: `translate(${marker.left}px, ${marker.top}px)`,
              width: `${marker.width}px`,
              height: `${marker.height}px`,
            }}
          />
        )}
        {TABS.map((t) => (
          <button
            key={t.id}
            type="button"
            role="tab"
            id={tabId(t.id)}
            class={`tabs__tab${t.id === current ? ' is-current' : ''}`}
            aria-selected={t.id === current}
            aria-controls={panelId(t.id)}
            tabIndex={t.id === current ? 0 : -1}
            data-testid={tabId(t.id)}
            onClick={() => onSelect(t.id)}
          >
            {t.label}
          </button>
        ))}
      </div>
      <button
        type="button"
        class="btn btn--ghost dash-nav__signout"
        data-testid="sign-out"
        disabled={signingOut}
        onClick={onSignOut}
      >
        <PowerIcon />
        {' Sign out'}
      </button>
    </nav>
  );
}
