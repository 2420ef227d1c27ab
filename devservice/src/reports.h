// Report arithmetic over what was stored, for one member and one time window [from, to):
// worked time from sessions (tracked minus idle left out, plus approved manual time) and
// activity from the sealed blocks that start inside the window. Runs inside the caller's
// transaction.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "sqlite.h"

namespace kelv::devservice {

struct Totals {
  int64_t tracked_ms = 0;    // span of tracked (non-manual) sessions inside the window
  int64_t discarded_ms = 0;  // idle spans of those sessions inside the window
  int64_t manual_ms = 0;     // approved manual entries inside the window
  int64_t block_secs = 0;    // length of the blocks counted for activity
  int64_t active_secs = 0;   // active seconds of those blocks
  double weighted_pct = 0;   // sum of activityPct × block length

  int64_t total_secs() const { return (tracked_ms - discarded_ms + manual_ms) / 1000; }
  bool has_activity() const { return block_secs > 0; }
  int64_t avg_activity_pct() const;  // rounded to whole percent
};

struct ProjectTotals {
  std::string name;
  Totals totals;
};

struct Report {
  Totals all;
  std::map<std::string, ProjectTotals> by_project;  // keyed by project id
};

Report compute_report(Tx& tx, const std::string& user_id, int64_t from, int64_t to, int64_t now);

}  // namespace kelv::devservice
