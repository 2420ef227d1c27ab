/**
 * The dashboard pane's views, one per tab. Each view fills its panel; the views of the dashboard,
 * activity, reports, projects and timesheets are their own modules and plug in here.
 */
import type { ComponentType } from 'preact';
import { memo } from 'preact/compat';
import { Activity } from './dashboard/Activity';
import { Dashboard } from './dashboard/Dashboard';
import { Projects } from './dashboard/Projects';
import { Reports } from './dashboard/Reports';
import type { TabId } from './frame';
import { TimesheetsTab } from './timesheets/TimesheetsView';

interface ViewProps {
  onSelectTab?: (tab: TabId) => void;
}

// The activity view reads nothing from the timer, so the timer's second-by-second state does not
// draw its gallery again.
const StillActivity = memo(Activity);

const VIEWS: Record<TabId, ComponentType<ViewProps>> = {
  dashboard: Dashboard,
  timesheets: TimesheetsTab,
  activity: () => <StillActivity />,
  reports: Reports,
  projects: Projects,
};

export function DashView({ tab, onSelectTab }: { tab: TabId; onSelectTab?: (tab: TabId) => void }) {
  const View = VIEWS[tab];
  return <View onSelectTab={onSelectTab} />;
}
