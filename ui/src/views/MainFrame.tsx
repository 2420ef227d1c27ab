/**
 * The signed-in main frame: the widget pane, and while expanded in a wide enough window the
 * dashboard pane. Owns the window size (`toggleExpanded`), sign-out, and the tray's sign-out and
 * dashboard items. Everything it starts ends when it unmounts.
 */
import type { ComponentChildren } from 'preact';
import { useCallback, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { invokeShell, listen } from '../bridge/bridge';
import { DASHBOARD_MIN_WIDTH, WINDOW_COLLAPSED, WINDOW_EXPANDED } from '../config';
import { useLatest, useMediaQuery } from '../lib/hooks';
import { pushSyncAuth } from '../service/desktop';
import { removeToken } from '../state/token';
import { joinRest } from '../timer/rest';
import { DashView } from './DashViews';
import {
  forgetFrameRest,
  FrameContext,
  keepFrameForRest,
  takeFrameRest,
  type FrameApi,
  type SessionControl,
  type TabId,
} from './frame';
import { panelId, TabBar, tabId } from './TabBar';
import { WidgetPane } from './WidgetPane';

interface Props {
  onSignedOut: () => void;
  /** The widget pane's content (the timer screen). */
  children?: ComponentChildren;
  /** Banners and dialogs shown across the full width above the panes. */
  banners?: ComponentChildren;
  /** Buttons of the widget's footer, before the expand button. */
  footer?: ComponentChildren;
}

export function MainFrame({ onSignedOut, children, banners, footer }: Props) {
  // After a rest of the page, the frame shows again what it showed before.
  const [carried] = useState(takeFrameRest);
  const [expanded, setExpanded] = useState(carried?.expanded ?? false);
  const [tab, setTab] = useState<TabId>(carried?.tab ?? 'dashboard');
  const [signingOut, setSigningOut] = useState(false);
  const wide = useMediaQuery(`(min-width: ${DASHBOARD_MIN_WIDTH}px)`);

  // Handlers registered once (tray events) read the current state through refs.
  const expandedRef = useRef(carried?.expanded ?? false);
  const tabRef = useLatest(tab);
  const sessionRef = useRef<SessionControl | null>(null);
  const signingOutRef = useRef(false);
  const onSignedOutRef = useLatest(onSignedOut);
  const mountedRef = useRef(true);
  useEffect(
    () => () => {
      mountedRef.current = false;
    },
    [],
  );

  const toggleExpanded = useCallback(() => {
    const next = !expandedRef.current;
    expandedRef.current = next;
    setExpanded(next);
    invokeShell('window.set_size', next ? WINDOW_EXPANDED : WINDOW_COLLAPSED).catch(() => {
      // The window keeps its size; the layout still follows the window's real width.
    });
  }, []);

  const signOut = useCallback(async () => {
    if (signingOutRef.current) return;
    signingOutRef.current = true;
    setSigningOut(true);
    const session = sessionRef.current;
    if (session?.isActive()) {
      try {
        await session.stopSession();
      } catch {
        // Signing out goes ahead; the stop is retried from the stored lists next time.
      }
      // The frame closed while the session stopped (the token was refused meanwhile): the
      // sign-out already happened, and a token stored since then is not ours to remove.
      if (!mountedRef.current) return;
    }
    removeToken();
    await pushSyncAuth();
    onSignedOutRef.current();
  }, [onSignedOutRef]);

  // The frame opens collapsed (unless it comes back from a rest), but the window may have another
  // size: a sign-out or a reload from the crash screen while expanded leaves it wide. Match the
  // window to the layout.
  useEffect(() => {
    invokeShell('window.set_size', expandedRef.current ? WINDOW_EXPANDED : WINDOW_COLLAPSED).catch(
      () => {
        // The layout still follows the window's real width.
      },
    );
  }, []);

  useEffect(
    () =>
      joinRest({
        canRest: () => !signingOutRef.current,
        keep: () => keepFrameForRest({ expanded: expandedRef.current, tab: tabRef.current }),
        forget: forgetFrameRest,
      }),
    [tabRef],
  );

  useEffect(() => {
    const stops = [
      listen('tray:signout', () => void signOut()),
      // The tray only ever opens the dashboard; it never collapses the window.
      listen('tray:dashboard', () => {
        if (!expandedRef.current) toggleExpanded();
      }),
    ];
    return () => stops.forEach((stop) => stop());
  }, [signOut, toggleExpanded]);

  const frame = useMemo<FrameApi>(
    () => ({
      expanded,
      toggleExpanded,
      signOut,
      setSessionControl: (control) => {
        sessionRef.current = control;
      },
    }),
    [expanded, toggleExpanded, signOut],
  );

  const showDashboard = expanded && wide;

  return (
    <FrameContext.Provider value={frame}>
      <div class={`app-shell ${expanded ? 'is-expanded' : 'is-collapsed'}`} data-testid="app-shell">
        {/* Banners and dialogs of the timer and of quitting take the full width here. */}
        {banners}
        <WidgetPane footer={footer} primary={!showDashboard}>
          {children}
        </WidgetPane>
        {showDashboard && (
          <main class="dash-pane" data-testid="dash-pane">
            <TabBar
              current={tab}
              onSelect={setTab}
              onSignOut={() => void signOut()}
              signingOut={signingOut}
            />
            <div
              class="dash-pane__scroll"
              role="tabpanel"
              id={panelId(tab)}
              aria-labelledby={tabId(tab)}
            >
              <DashView tab={tab} onSelectTab={setTab} />
            </div>
          </main>
        )}
      </div>
    </FrameContext.Provider>
  );
}
