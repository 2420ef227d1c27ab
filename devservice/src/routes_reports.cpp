// Reports of the signed-in member: summary, time by project, application and website usage.
#include <algorithm>

#include "accounts.h"
#include "http_frame.h"
#include "json_input.h"
#include "reports.h"
#include "routes.h"
#include "sessions_store.h"
#include "timetext.h"

namespace kelv::devservice {
namespace {

using nlohmann::json;

struct Window {
  int64_t from, to, now;
};

// Reads the window and settles abandoned sessions first, so that a session nobody stopped
// counts up to where it was last seen rather than up to now.
Window window_of(Service& svc, Tx& tx, const httplib::Request& req) {
  const int64_t now = svc.clock.now_ms();
  const int64_t from = required_query_time(req, "from");
  const int64_t to = query_time(req, "to").value_or(now);
  if (to < from) fail(400, "invalid_query", "\"to\" lies before \"from\".");
  sweep_abandoned(tx, now, svc.opts.abandon_after_secs * 1000);
  return {from, to, now};
}

void summary(Service& svc, const httplib::Request& req, httplib::Response& res) {
  Tx tx(svc.db);
  const Caller c = authenticate(svc, tx, req);
  const Window w = window_of(svc, tx, req);
  const Totals t = compute_report(tx, c.user_id, w.from, w.to, w.now).all;
  json out = {{"from", format_time_ms(w.from)},
              {"to", format_time_ms(w.to)},
              {"totalSeconds", t.total_secs()},
              {"trackedSeconds", t.tracked_ms / 1000},
              {"discardedSeconds", t.discarded_ms / 1000},
              {"manualSeconds", t.manual_ms / 1000},
              {"activitySeconds", t.active_secs}};
  // Left out when nothing was measured, so that the page shows a dash rather than 0 %.
  if (t.has_activity()) out["avgActivityPct"] = t.avg_activity_pct();
  tx.commit();
  send_json(res, 200, out);
}

void by_project(Service& svc, const httplib::Request& req, httplib::Response& res) {
  Tx tx(svc.db);
  const Caller c = authenticate(svc, tx, req);
  const Window w = window_of(svc, tx, req);
  const Report r = compute_report(tx, c.user_id, w.from, w.to, w.now);
  json rows = json::array();
  for (const auto& [id, p] : r.by_project) {
    json row = {{"projectId", id},
                {"project", p.name},
                {"totalSeconds", p.totals.total_secs()},
                {"activitySeconds", p.totals.active_secs}};
    if (p.totals.has_activity()) row["avgActivityPct"] = p.totals.avg_activity_pct();
    rows.push_back(std::move(row));
  }
  std::stable_sort(rows.begin(), rows.end(), [](const json& a, const json& b) {
    return a["totalSeconds"].get<int64_t>() > b["totalSeconds"].get<int64_t>();
  });
  tx.commit();
  send_json(res, 200, rows);
}

void usage(Service& svc, const httplib::Request& req, httplib::Response& res, const char* sql,
           const char* name_field) {
  Tx tx(svc.db);
  const Caller c = authenticate(svc, tx, req);
  const Window w = window_of(svc, tx, req);
  json rows = json::array();
  {
    auto q = tx.q(sql);
    q.bind(1, c.user_id).bind(2, w.from).bind(3, w.to);
    while (q.step()) rows.push_back({{name_field, q.text(0)}, {"seconds", q.i64(1)}});
  }
  tx.commit();
  send_json(res, 200, rows);
}

}  // namespace

void register_report_routes(Router& r) {
  Service& svc = r.service();
  r.get("/reports/summary", [&svc](auto& req, auto& res) { summary(svc, req, res); });
  r.get("/reports/by-project", [&svc](auto& req, auto& res) { by_project(svc, req, res); });
  r.get("/reports/app-usage", [&svc](auto& req, auto& res) {
    usage(svc, req, res,
          "SELECT u.app_name, SUM(u.seconds) FROM app_usage u JOIN sessions s "
          "ON s.id = u.session_id WHERE s.user_id = ? AND s.discarded = 0 "
          "AND u.block_start >= ? AND u.block_start < ? GROUP BY u.app_name "
          "ORDER BY 2 DESC, 1",
          "appName");
  });
  r.get("/reports/url-usage", [&svc](auto& req, auto& res) {
    usage(svc, req, res,
          "SELECT u.domain, SUM(u.seconds) FROM url_usage u JOIN sessions s "
          "ON s.id = u.session_id WHERE s.user_id = ? AND s.discarded = 0 "
          "AND u.block_start >= ? AND u.block_start < ? GROUP BY u.domain ORDER BY 2 DESC, 1",
          "domain");
  });
}

}  // namespace kelv::devservice
