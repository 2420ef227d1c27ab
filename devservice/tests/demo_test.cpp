// The demo organisation, read over HTTP as the page reads it: every kind of entry the views
// label, reports that agree with the sessions and blocks the database holds, and a gallery that
// pages through any range without gaps or repeats.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <webp/decode.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "service_process.h"
#include "sqlite.h"
#include "timetext.h"

namespace kelv::devservice::testing {
namespace {

constexpr int64_t kHour = 3600 * 1000;
constexpr const char* kMember = "member@demo.kelvory.example";

int64_t local_midnight(int64_t ms, int days_back) {
  const time_t s = static_cast<time_t>(ms / 1000);
  tm t{};
  localtime_r(&s, &t);
  t.tm_hour = t.tm_min = t.tm_sec = 0;
  t.tm_mday -= days_back;
  t.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&t)) * 1000;
}

int local_weekday(int64_t ms) {
  const time_t s = static_cast<time_t>(ms / 1000);
  tm t{};
  localtime_r(&s, &t);
  return t.tm_wday;
}

int64_t ms_of(const json& text) {
  return *parse_time_ms(text.get<std::string>());
}

std::string q(int64_t ms) {
  return format_time_ms(ms);
}

class Demo : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/kelv-devservice-demo-XXXXXX";
    dir_ = mkdtemp(tmpl);
    svc_ = new ServiceProcess({"--control", "--seed", "demo", "--db", (dir_ / "demo.db").string()});
    const Reply r = svc_->post("/auth/login", {{"email", kMember}, {"password", "kelvory-demo"}});
    ASSERT_EQ(r.status, 200) << r.body;
    token_ = r.data()["token"];
    user_ = r.data()["user"]["id"];
    db_ = new Db((dir_ / "demo.db").string());
  }
  static void TearDownTestSuite() {
    delete db_;
    delete svc_;
    std::filesystem::remove_all(dir_);
  }

  static json get(const std::string& path) {
    const Reply r = svc_->get(path, token_);
    EXPECT_EQ(r.status, 200) << path << ": " << r.body;
    return r.data();
  }
  static int64_t now() {
    return *parse_time_ms(svc_->get("/__control/clock").data()["now"].get<std::string>());
  }

  static inline std::filesystem::path dir_;
  static inline ServiceProcess* svc_ = nullptr;
  static inline Db* db_ = nullptr;
  static inline std::string token_, user_;
};

TEST_F(Demo, HoldsEveryKindOfEntryTheViewsLabel) {
  const int64_t t = now();
  const json list = get("/sessions?from=" + q(local_midnight(t, 14)) + "&to=" + q(t));
  std::set<std::string> kinds, projects;
  bool past_monday_midnight = false;
  for (const json& s : list) {
    projects.insert(s["projectId"].get<std::string>());
    if (s["isManual"] == true) kinds.insert("manual " + s["approvalState"].get<std::string>());
    if (s["tamperSuspected"] == true) kinds.insert("tamper");
    if (!s["idleSpans"].empty()) kinds.insert("idle left out");
    if (s["isLiveSession"] == true) kinds.insert("live");
    const int64_t a = ms_of(s["startedAt"]), b = ms_of(s["endedAt"]);
    const int64_t midnight_b = local_midnight(b, 0);
    if (a < midnight_b && local_weekday(b) == 1) past_monday_midnight = true;
    for (const char* field : {"id", "startedAt", "endedAt", "workedSeconds", "project"}) {
      EXPECT_TRUE(s.contains(field)) << field;
    }
    EXPECT_FALSE(s["project"]["name"].get<std::string>().empty());
  }
  EXPECT_EQ(kinds, (std::set<std::string>{"manual pending", "manual approved", "manual rejected",
                                          "tamper", "idle left out"}));
  EXPECT_TRUE(past_monday_midnight);
  EXPECT_GE(projects.size(), 3u);

  // A session whose away time was kept: a block of it was idle throughout, yet the session
  // lists no span left out.
  {
    Tx tx(*db_);
    auto k = tx.q(
        "SELECT COUNT(*) FROM sessions s WHERE s.user_id = ? AND s.discarded = 0 "
        "AND NOT EXISTS (SELECT 1 FROM idle_spans i WHERE i.session_id = s.id) "
        "AND EXISTS (SELECT 1 FROM blocks b WHERE b.session_id = s.id "
        "AND b.idle_seconds = b.credited_seconds)");
    k.bind(1, user_);
    ASSERT_TRUE(k.step());
    EXPECT_GE(k.i64(0), 1);
  }

  // Tasks in every status.
  std::set<std::string> statuses;
  for (const json& p : get("/projects")) {
    for (const json& task : p["tasks"]) statuses.insert(task["status"].get<std::string>());
  }
  EXPECT_EQ(statuses, (std::set<std::string>{"todo", "in_progress", "done"}));

  // Screenshots of two monitors, real WebP images of each monitor's size, several scenes, on
  // more than one day. The whole week is walked: one page of the newest can all fall on a single
  // busy day, depending on the hour the test runs.
  std::vector<json> items;
  for (std::string cursor;;) {
    httplib::Params params = {{"from", q(local_midnight(t, 7))}, {"limit", "200"}};
    if (!cursor.empty()) params.emplace("cursor", cursor);
    const json page = get("/screenshots?" + httplib::detail::params_to_query_str(params));
    for (const json& item : page["items"]) items.push_back(item);
    if (page["nextCursor"].is_null()) break;
    cursor = page["nextCursor"].get<std::string>();
  }
  std::map<int64_t, std::set<size_t>> sizes_by_monitor;
  std::set<std::string> days;
  for (const json& item : items) {
    days.insert(item["takenAt"].get<std::string>().substr(0, 10));
    const std::string url = item["url"];
    const Reply img = svc_->get(url.substr(svc_->base().size()));
    ASSERT_EQ(img.status, 200);
    int w = 0, h = 0;
    ASSERT_TRUE(
        WebPGetInfo(reinterpret_cast<const uint8_t*>(img.body.data()), img.body.size(), &w, &h));
    const int64_t monitor = item["monitorIndex"];
    EXPECT_EQ(w, monitor == 0 ? 1280 : 1024);
    EXPECT_EQ(h, monitor == 0 ? 800 : 768);
    sizes_by_monitor[monitor].insert(img.body.size());
  }
  ASSERT_EQ(sizes_by_monitor.size(), 2u);
  for (const auto& [monitor, sizes] : sizes_by_monitor) EXPECT_GE(sizes.size(), 4u) << monitor;
  EXPECT_GE(days.size(), 2u);

  EXPECT_FALSE(get("/reports/app-usage?from=" + q(local_midnight(t, 7)) + "&to=" + q(t)).empty());
  EXPECT_FALSE(get("/reports/url-usage?from=" + q(local_midnight(t, 7)) + "&to=" + q(t)).empty());
}

// What the reports must say for [from, to), worked out from the stored rows: session time
// clipped to the window (pending and rejected requests and discarded sessions left out, idle
// spans removed), and activity and usage of the blocks that start inside the window.
struct Expected {
  int64_t tracked_ms = 0, idle_ms = 0, manual_ms = 0, block_secs = 0, active_secs = 0;
  double weighted = 0;
  std::map<std::string, int64_t> project_ms;      // counted time by project name
  std::map<std::string, int64_t> project_active;  // active seconds by project name
  std::map<std::string, int64_t> apps, domains;
};

Expected expected_for(Db& db, const std::string& user, int64_t from, int64_t to) {
  Expected e;
  Tx tx(db);
  auto s = tx.q(
      "SELECT s.id, s.started_at, COALESCE(s.effective_end_at, s.ended_at), s.is_manual, "
      "COALESCE(s.approval_state, ''), p.name FROM sessions s JOIN projects p "
      "ON p.id = s.project_id WHERE s.user_id = ? AND s.discarded = 0");
  s.bind(1, user);
  while (s.step()) {
    if (s.i64(3) && s.text(4) != "approved") continue;
    const int64_t a = std::max(s.i64(1), from), b = std::min(s.i64(2), to);
    if (b <= a) continue;
    int64_t idle = 0;
    auto i = tx.q("SELECT from_ms, to_ms FROM idle_spans WHERE session_id = ?");
    i.bind(1, s.text(0));
    while (i.step()) idle += std::max<int64_t>(0, std::min(i.i64(1), b) - std::max(i.i64(0), a));
    (s.i64(3) ? e.manual_ms : e.tracked_ms) += b - a;
    e.idle_ms += idle;
    e.project_ms[s.text(5)] += b - a - idle;
  }
  auto b = tx.q(
      "SELECT b.credited_seconds, b.idle_seconds, b.activity_pct, p.name, b.session_id, "
      "b.block_start FROM blocks b JOIN sessions s ON s.id = b.session_id JOIN projects p "
      "ON p.id = s.project_id WHERE s.user_id = ? AND s.discarded = 0 AND b.block_start >= ? "
      "AND b.block_start < ?");
  b.bind(1, user).bind(2, from).bind(3, to);
  while (b.step()) {
    e.block_secs += b.i64(0);
    e.active_secs += b.i64(0) - b.i64(1);
    e.weighted += b.f64(2) * static_cast<double>(b.i64(0));
    e.project_active[b.text(3)] += b.i64(0) - b.i64(1);
    auto apps =
        tx.q("SELECT app_name, seconds FROM app_usage WHERE session_id = ? AND block_start = ?");
    apps.bind(1, b.text(4)).bind(2, b.i64(5));
    while (apps.step()) e.apps[apps.text(0)] += apps.i64(1);
    auto urls =
        tx.q("SELECT domain, seconds FROM url_usage WHERE session_id = ? AND block_start = ?");
    urls.bind(1, b.text(4)).bind(2, b.i64(5));
    while (urls.step()) e.domains[urls.text(0)] += urls.i64(1);
  }
  return e;
}

std::map<std::string, int64_t> rows_of(const json& rows, const char* name, const char* value) {
  std::map<std::string, int64_t> out;
  int64_t previous = INT64_MAX;
  for (const json& r : rows) {
    const int64_t v = r[value];
    EXPECT_LE(v, previous) << "rows are not largest first";
    previous = v;
    EXPECT_TRUE(out.emplace(r[name].get<std::string>(), v).second) << "listed twice: " << r[name];
  }
  return out;
}

TEST_F(Demo, ReportsAgreeWithTheSessionsAndBlocksHeld) {
  const int64_t t = now();
  const int64_t y = local_midnight(t, 1);
  struct Window {
    std::string name;
    int64_t from, to;
  };
  std::vector<Window> windows = {
      {"fortnight", local_midnight(t, 14), t},
      {"week", local_midnight(t, (local_weekday(t) + 6) % 7), t},
      {"today", local_midnight(t, 0), t},
      // Cuts blocks, an idle span left out (15:00–15:12) and the afternoon session.
      {"yesterday 10:05-15:06", y + 10 * kHour + 5 * 60000, y + 15 * kHour + 6 * 60000},
      {"nothing held", local_midnight(t, 40), local_midnight(t, 39)},
  };
  for (int d = 1; d <= 8; ++d) {
    windows.push_back(
        {"day -" + std::to_string(d), local_midnight(t, d), local_midnight(t, d - 1)});
  }

  int64_t day_total_sum = 0, day_active_sum = 0, days = 0;
  int64_t fortnight_total = -1;
  for (const Window& w : windows) {
    SCOPED_TRACE(w.name);
    const Expected e = expected_for(*db_, user_, w.from, w.to);
    const std::string range = "from=" + q(w.from) + "&to=" + q(w.to);

    const json s = get("/reports/summary?" + range);
    EXPECT_EQ(s["totalSeconds"], (e.tracked_ms - e.idle_ms + e.manual_ms) / 1000);
    EXPECT_EQ(s["trackedSeconds"], e.tracked_ms / 1000);
    EXPECT_EQ(s["discardedSeconds"], e.idle_ms / 1000);
    EXPECT_EQ(s["manualSeconds"], e.manual_ms / 1000);
    EXPECT_EQ(s["activitySeconds"], e.active_secs);
    if (e.block_secs > 0) {
      EXPECT_EQ(s["avgActivityPct"], std::llround(e.weighted / static_cast<double>(e.block_secs)));
    } else {
      EXPECT_FALSE(s.contains("avgActivityPct"));
    }

    std::map<std::string, int64_t> want_projects, want_active;
    for (const auto& [name, ms] : e.project_ms) {
      if (ms > 0 || e.project_active.count(name)) want_projects[name] = ms / 1000;
    }
    const json by_project = get("/reports/by-project?" + range);
    EXPECT_EQ(rows_of(by_project, "project", "totalSeconds"), want_projects);
    for (const json& row : by_project) {
      const auto active = e.project_active.find(row["project"].get<std::string>());
      EXPECT_EQ(row["activitySeconds"], active == e.project_active.end() ? 0 : active->second);
    }
    EXPECT_EQ(rows_of(get("/reports/app-usage?" + range), "appName", "seconds"), e.apps);
    EXPECT_EQ(rows_of(get("/reports/url-usage?" + range), "domain", "seconds"), e.domains);

    // The worked time of the listed sessions, clipped to the window the way the page clips it,
    // adds up to the report's total.
    int64_t listed = 0;
    for (const json& x : get("/sessions?" + range)) {
      if (x["isManual"] == true && x["approvalState"] != "approved") continue;
      const int64_t a = std::max(ms_of(x["startedAt"]), w.from);
      const int64_t b = std::min(ms_of(x["endedAt"]), w.to);
      int64_t idle = 0;
      for (const json& span : x["idleSpans"]) {
        idle +=
            std::max<int64_t>(0, std::min(ms_of(span["to"]), b) - std::max(ms_of(span["from"]), a));
      }
      listed += std::max<int64_t>(0, b - a - idle);
    }
    EXPECT_EQ(listed / 1000, s["totalSeconds"]);

    if (w.name.rfind("day -", 0) == 0 || w.name == "today") {
      day_total_sum += s["totalSeconds"].get<int64_t>();
      day_active_sum += s["activitySeconds"].get<int64_t>();
      ++days;
    }
    if (w.name == "fortnight") fortnight_total = s["totalSeconds"];
  }
  // Days before the eighth hold nothing, so the days add up to the fortnight: each report counts
  // whole seconds, dropping its own part of a second (a running session ends at this
  // millisecond), so the days may fall short of the fortnight by less than a second each.
  EXPECT_EQ(expected_for(*db_, user_, local_midnight(t, 14), local_midnight(t, 8)).tracked_ms, 0);
  EXPECT_LE(day_total_sum, fortnight_total);
  EXPECT_LT(fortnight_total - day_total_sum, days);
  EXPECT_GT(day_active_sum, 0);
}

TEST_F(Demo, GalleryPagesAnyRangeWithoutGapsOrRepeats) {
  const int64_t t = now();
  const int64_t y = local_midnight(t, 1);
  struct Case {
    const char* name;
    int64_t from, to;
    int limit;
  };
  const Case cases[] = {
      {"week at the page's size", local_midnight(t, 8), t, 36},
      {"week at the largest size", local_midnight(t, 8), t, 200},
      {"yesterday one by one", y, local_midnight(t, 0), 1},
      {"yesterday in sevens", y, local_midnight(t, 0), 7},
      {"a window ending inside a block", y + 9 * kHour + 7 * 60000, y + 11 * kHour + 3 * 60000, 5},
      {"nothing held", local_midnight(t, 40), local_midnight(t, 39), 36},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // What the gallery must show: the member's screenshots taken inside the range, sessions
    // the member discarded left out.
    std::set<std::string> want;
    {
      Tx tx(*db_);
      auto s = tx.q(
          "SELECT sc.id FROM screenshots sc JOIN sessions s ON s.id = sc.session_id "
          "WHERE sc.user_id = ? AND s.discarded = 0 AND sc.taken_at >= ? AND sc.taken_at < ?");
      s.bind(1, user_).bind(2, c.from).bind(3, c.to);
      while (s.step()) want.insert(s.text(0));
    }
    std::set<std::string> got;
    int64_t previous = INT64_MAX;
    std::string cursor;
    size_t pages = 0;
    do {
      httplib::Params params = {
          {"from", q(c.from)}, {"to", q(c.to)}, {"limit", std::to_string(c.limit)}};
      if (!cursor.empty()) params.emplace("cursor", cursor);
      const json page = get("/screenshots?" + httplib::detail::params_to_query_str(params));
      ASSERT_TRUE(page["items"].is_array());
      EXPECT_LE(page["items"].size(), static_cast<size_t>(c.limit));
      for (const json& item : page["items"]) {
        const int64_t at = ms_of(item["takenAt"]);
        EXPECT_LE(at, previous) << "not newest first";
        previous = at;
        EXPECT_TRUE(got.insert(item["id"].get<std::string>()).second) << "repeated " << item["id"];
      }
      cursor = page["nextCursor"].is_null() ? "" : page["nextCursor"].get<std::string>();
      // A page that says more follows is never empty.
      if (!cursor.empty()) {
        EXPECT_EQ(page["items"].size(), static_cast<size_t>(c.limit));
      }
      ASSERT_LE(++pages, want.size() / c.limit + 2) << "paging does not end";
    } while (!cursor.empty());
    EXPECT_EQ(got, want);
  }
}

}  // namespace
}  // namespace kelv::devservice::testing
