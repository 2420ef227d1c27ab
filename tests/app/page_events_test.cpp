// Which elapsed-time reports reach the page: the page keeps its own clock from the last report it
// had, so a report goes only when it is the first the page can see, when its figure is more than
// a second from what that clock works out, or when a minute has passed.
#include "app/page_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelv {
namespace {

using app::page_events::ElapsedReports;
using std::chrono::milliseconds;

struct Step {
  int64_t at_ms;  // since the scenario began
  int64_t secs;   // the figure reported
  bool seen;      // whether the window can be seen
  bool delivered;
};

TEST(ElapsedReports, DeliveredOnlyWhenThePageCannotWorkItOut) {
  const struct {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"a steady clock: the first report, then none for the rest of the minute",
       {{0, 10, true, true},
        {1000, 11, true, false},
        {2000, 12, true, false},
        {59000, 69, true, false}}},
      {"reports a little early or late still follow the clock",
       {{0, 10, true, true},
        {980, 11, true, false},
        {2030, 12, true, false},
        {2990, 13, true, false}}},
      {"an away span taken off: the figure falls behind the page's clock",
       {{0, 100, true, true},
        {1000, 101, true, false},
        {2000, 42, true, true},
        {3000, 43, true, false}}},
      {"a report late enough that the core's second moved on twice is not news",
       {{0, 10, true, true},
        {1000, 11, true, false},
        {2300, 13, true, false},
        {3300, 14, true, false}}},
      {"two seconds away from the page's clock is news, either way",
       {{0, 100, true, true},
        {1000, 103, true, true},
        {2000, 102, true, true},
        {3000, 103, true, false}}},
      {"a figure that jumps ahead (a session resumed with time already worked)",
       {{0, 5, true, true}, {1000, 3600, true, true}, {2000, 3601, true, false}}},
      {"at least one report a minute",
       {{0, 10, true, true},
        {30000, 40, true, false},
        {60000, 70, true, true},
        {61000, 71, true, false}}},
      {"nothing while hidden; the first report once shown goes, with the current figure",
       {{0, 10, true, true},
        {1000, 11, false, false},
        {2000, 12, false, false},
        {3000, 13, true, true},
        {4000, 14, true, false}}},
      {"a figure of 0 anchors nothing in the page, so the next report goes too",
       {{0, 0, true, true}, {1000, 1, true, true}, {2000, 2, true, false}}},
      {"a new session starting from 0 after another one",
       {{0, 900, true, true},
        {1000, 901, true, false},
        {5000, 0, true, true},
        {6000, 1, true, true},
        {7000, 2, true, false}}},
  };
  for (const auto& c : cases) {
    ElapsedReports reports;
    const auto start = ElapsedReports::Clock::time_point{} + std::chrono::hours(1);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      EXPECT_EQ(reports.pass(s.secs, start + milliseconds(s.at_ms), s.seen), s.delivered)
          << c.what << ", step " << i << " (" << s.secs << " at " << s.at_ms << " ms)";
    }
  }
}

TEST(PageEvents, EveryOtherEventGoesAsItComes) {
  for (const char* name : {"kelv:idle", "kelv:sync-state", "kelv:capture-health", "tray:start"})
    EXPECT_TRUE(app::page_events::wanted(name, nlohmann::json::object())) << name;
}

}  // namespace
}  // namespace kelv
