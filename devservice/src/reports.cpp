#include "reports.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "sessions_store.h"

namespace kelv::devservice {

int64_t Totals::avg_activity_pct() const {
  if (block_secs <= 0) return 0;
  return std::llround(weighted_pct / static_cast<double>(block_secs));
}

Report compute_report(Tx& tx, const std::string& user_id, int64_t from, int64_t to, int64_t now) {
  Report r;
  for (const SessionRow& s : sessions_overlapping(tx, user_id, from, to, now)) {
    // Pending and rejected requests do not count until an admin approves them.
    if (s.is_manual && s.approval_state.value_or("approved") != "approved") continue;
    const int64_t a = std::max(s.started_at, from);
    const int64_t b = std::min(s.end_or(now), to);
    if (b <= a) continue;
    auto& p = r.by_project[s.project_id];
    p.name = s.project_name;
    for (Totals* t : {&r.all, &p.totals}) {
      if (s.is_manual) {
        t->manual_ms += b - a;
      } else {
        t->tracked_ms += b - a;
        t->discarded_ms += overlap_ms(load_idle_spans(tx, s.id), a, b);
      }
    }
  }

  auto q = tx.q(
      "SELECT b.session_id, b.sequence_no, s.project_id, p.name, b.block_start, b.block_end, "
      "b.activity_pct, b.idle_seconds, b.credited_seconds FROM blocks b "
      "JOIN sessions s ON s.id = b.session_id JOIN projects p ON p.id = s.project_id "
      "WHERE s.user_id = ? AND s.discarded = 0 AND b.block_start >= ? AND b.block_start < ? "
      "ORDER BY b.id");
  q.bind(1, user_id).bind(2, from).bind(3, to);
  std::set<std::pair<std::string, int64_t>> seen;  // a re-sent or forked block counts once
  while (q.step()) {
    if (!seen.emplace(q.text(0), q.i64(1)).second) continue;
    const int64_t length = !q.is_null(8) && q.i64(8) > 0
                               ? q.i64(8)
                               : std::max<int64_t>(1, (q.i64(5) - q.i64(4)) / 1000);
    const int64_t active = std::max<int64_t>(0, length - q.i64(7));
    auto& p = r.by_project[q.text(2)];
    p.name = q.text(3);
    for (Totals* t : {&r.all, &p.totals}) {
      t->block_secs += length;
      t->active_secs += active;
      t->weighted_pct += q.f64(6) * static_cast<double>(length);
    }
  }
  return r;
}

}  // namespace kelv::devservice
