/**
 * The dashboard pane's views, one per tab. Each view fills its panel; the views of the dashboard,
 * activity, reports, projects and timesheets are their own modules and plug in here.
 */
import { TABS, type TabId } from './frame';
import { TimesheetsTab } from './timesheets/TimesheetsView';

export function DashView({ tab }: { tab: TabId }) {
  if (tab === 'timesheets') return <TimesheetsTab />;
  const label = TABS.find((t) => t.id === tab)?.label ?? '';
  return (
    <section class="dash-view" data-testid={`view-${tab}`}>
      <h2 class="dash-view__title">{label}</h2>
    </section>
  );
}
