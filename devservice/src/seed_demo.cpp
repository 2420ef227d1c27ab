// The demo organisation: enough data that every screen of the page has something to show.
#include <time.h>

#include <algorithm>
#include <cmath>

#include "accounts.h"
#include "chain.h"
#include "crypto.h"
#include "demo_images.h"
#include "idle_spans.h"
#include "image_blur.h"
#include "password.h"
#include "seed.h"
#include "timetext.h"

namespace kelv::devservice {
namespace {

constexpr const char* kOrgName = "Demo Company";
constexpr const char* kOwnerEmail = "owner@demo.kelvory.example";
constexpr const char* kMemberEmail = "member@demo.kelvory.example";
constexpr int64_t kMinute = 60 * 1000;
constexpr int64_t kBlockMs = 10 * kMinute;

// Local midnight `days_ago` days before `now_ms`, in milliseconds.
int64_t local_midnight(int64_t now_ms, int days_ago) {
  const time_t now = static_cast<time_t>(now_ms / 1000);
  tm t{};
  localtime_r(&now, &t);
  t.tm_hour = 0;
  t.tm_min = 0;
  t.tm_sec = 0;
  t.tm_mday -= days_ago;
  t.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&t)) * 1000;
}

int weekday_of(int64_t ms) {
  const time_t s = static_cast<time_t>(ms / 1000);
  tm t{};
  localtime_r(&s, &t);
  return t.tm_wday;
}

// A small deterministic generator, so the demo looks the same on every machine.
struct Dice {
  uint32_t state;
  uint32_t next() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
  int between(int lo, int hi) { return lo + static_cast<int>(next() % (hi - lo + 1)); }
};

// Applications in the order of the demo pictures' scenes, so that the first monitor shows the
// application that had the most of the block.
constexpr int kApps = kDemoScenes;
constexpr const char* kAppNames[kApps] = {"Code",  "Firefox",          "Terminal",
                                          "Slack", "LibreOffice Calc", "Figma"};
constexpr int kBrowser = 1;
constexpr const char* kDomains[] = {"github.com", "docs.google.com", "stackoverflow.com",
                                    "figma.com", "mail.google.com"};

double pct(int n, int length) {
  return std::round(std::min(100.0 * n / length, 100.0) * 100.0) / 100.0;
}

struct Seeder {
  Service& svc;
  Tx& tx;
  std::vector<std::string> images = std::vector<std::string>(kDemoScenes * 2);
  std::vector<std::string> thumbs = std::vector<std::string>(kDemoScenes * 2);
  Dice dice{20250101};

  std::string session(const std::string& user, const std::string& project,
                      const std::optional<std::string>& task, int64_t start, int64_t end) {
    const std::string id = uuid_v4();
    tx.q("INSERT INTO sessions (id, user_id, project_id, task_id, started_at, ended_at, "
         "last_seen_at, end_reason, device_id, platform, app_version, created_at) "
         "VALUES (?, ?, ?, ?, ?, ?, ?, 'stopped', 'demo-device', 'linux', '0.1.0', ?)")
        .bind(1, id)
        .bind(2, user)
        .bind(3, project)
        .bind(4, task)
        .bind(5, start)
        .bind(6, end)
        .bind(7, end)
        .bind(8, start)
        .run();
    return id;
  }

  void manual(const std::string& user, const std::string& project, int64_t start, int64_t end,
              const char* state, const char* reason) {
    tx.q("INSERT INTO sessions (id, user_id, project_id, started_at, ended_at, last_seen_at, "
         "end_reason, is_manual, approval_state, manual_reason, created_at) "
         "VALUES (?, ?, ?, ?, ?, ?, 'manual', 1, ?, ?, ?)")
        .bind(1, uuid_v4())
        .bind(2, user)
        .bind(3, project)
        .bind(4, start)
        .bind(5, end)
        .bind(6, end)
        .bind(7, state)
        .bind(8, reason)
        .bind(9, end)
        .run();
  }

  void idle(const std::string& session_id, int64_t from, int64_t to) {
    tx.q("INSERT INTO idle_spans (session_id, from_ms, to_ms) VALUES (?, ?, ?)")
        .bind(1, session_id)
        .bind(2, from)
        .bind(3, to)
        .run();
  }

  void note(const std::string& session_id, const char* text, int64_t at) {
    tx.q("INSERT INTO notes (session_id, body, created_at) VALUES (?, ?, ?)")
        .bind(1, session_id)
        .bind(2, text)
        .bind(3, at)
        .run();
  }

  // Ten-minute blocks with a proper hash chain, usage, and at two moments of each block a
  // screenshot of both monitors. `away` spans (kept or left out, as the member decided) raise
  // the idle seconds of the blocks they fall into and take nothing away from usage but the
  // time away. With `tamper_at` set, that block's stored figures differ from the ones it was
  // hashed with.
  void blocks(const std::string& user, const std::string& session_id, int64_t start, int64_t end,
              const std::vector<Span>& away = {}, int tamper_at = -1) {
    std::string prev(kGenesis);
    uint32_t seq = 0;
    for (int64_t b = start; b + kMinute <= end; b += kBlockMs, ++seq) {
      const int64_t e = std::min(b + kBlockMs, end);
      const int length = static_cast<int>((e - b) / 1000);
      const int away_secs = static_cast<int>(overlap_ms(away, b, e) / 1000);
      const int present = length - away_secs;
      const int active = present * dice.between(35, 92) / 100;
      const int kb = active * dice.between(20, 60) / 100;
      const int ms = active * dice.between(30, 80) / 100;
      ChainFields f{session_id,          seq,
                    format_time_ms(b),   format_time_ms(e),
                    pct(kb, length),     pct(ms, length),
                    pct(active, length), length - active};
      const std::string hash = chain_hash(prev, f);
      const bool tampered = static_cast<int>(seq) == tamper_at;
      const double stored_activity =
          tampered ? std::min(100.0, f.activity_pct + 25) : f.activity_pct;
      nlohmann::json payload = {{"activityPct", stored_activity},
                                {"blockEnd", f.block_end},
                                {"blockStart", f.block_start},
                                {"clockSkewSeconds", 0},
                                {"creditedSeconds", length},
                                {"hash", hash},
                                {"idleSeconds", f.idle_seconds},
                                {"keyboardPct", f.keyboard_pct},
                                {"mousePct", f.mouse_pct},
                                {"pauseDefinitionSecs", 3},
                                {"prevHash", prev},
                                {"sequenceNo", seq},
                                {"suspendedSeconds", 0},
                                {"syntheticInputSecs", 0}};
      tx.q("INSERT INTO blocks (session_id, sequence_no, prev_hash, hash, block_start, "
           "block_end, keyboard_pct, mouse_pct, activity_pct, idle_seconds, credited_seconds, "
           "chain_status, payload, received_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
          .bind(1, session_id)
          .bind(2, static_cast<int64_t>(seq))
          .bind(3, prev)
          .bind(4, hash)
          .bind(5, b)
          .bind(6, e)
          .bind(7, f.keyboard_pct)
          .bind(8, f.mouse_pct)
          .bind(9, stored_activity)
          .bind(10, f.idle_seconds)
          .bind(11, static_cast<int64_t>(length))
          .bind(12, tampered ? "bad_hash" : "ok")
          .bind(13, payload.dump())
          .bind(14, e)
          .run();
      if (tampered) {
        tx.q("UPDATE sessions SET tamper_suspected = 1 WHERE id = ?").bind(1, session_id).run();
      }
      prev = hash;
      const int first_app = dice.between(0, kApps - 1);
      usage(session_id, b, present, first_app);
      // The organisation asks for two screenshots a block; each captures every monitor.
      for (int moment = 0; moment < 2; ++moment) {
        const int64_t at = b + (e - b) * dice.between(moment * 50 + 5, moment * 50 + 45) / 100;
        screenshot(user, session_id, seq, at, 0, first_app);
        screenshot(user, session_id, seq, at, 1, dice.between(0, kDemoScenes - 1));
      }
    }
  }

  void screenshot(const std::string& user, const std::string& session_id, uint32_t seq,
                  int64_t taken_at, int monitor, int scene) {
    const std::string key = "screenshots/" + session_id + "/" + random_hex(8) + ".webp";
    tx.q("INSERT INTO uploads (r2_key, upload_token, user_id, session_id, monitor_index, "
         "taken_at, bytes, content_type, created_at, expires_at) "
         "VALUES (?, ?, ?, ?, ?, ?, ?, 'image/webp', ?, ?)")
        .bind(1, key)
        .bind(2, random_hex(24))
        .bind(3, user)
        .bind(4, session_id)
        .bind(5, static_cast<int64_t>(monitor))
        .bind(6, taken_at)
        .bind_blob(7, image(scene, monitor))
        .bind(8, taken_at)
        .bind(9, taken_at)
        .run();
    tx.q("INSERT INTO thumbnails (r2_key, bytes) VALUES (?, ?)")
        .bind(1, key)
        .bind_blob(2, thumb(scene, monitor))
        .run();
    tx.q("INSERT INTO screenshots (id, user_id, session_id, sequence_no, r2_key, monitor_index, "
         "taken_at, blurred, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, 0, ?)")
        .bind(1, uuid_v4())
        .bind(2, user)
        .bind(3, session_id)
        .bind(4, static_cast<int64_t>(seq))
        .bind(5, key)
        .bind(6, static_cast<int64_t>(monitor))
        .bind(7, taken_at)
        .bind(8, taken_at)
        .run();
  }

  // Each picture is encoded once and shared by every screenshot that shows it.
  const std::string& image(int scene, int monitor) {
    std::string& slot = images[scene * 2 + monitor];
    if (slot.empty()) slot = demo_screenshot(scene, monitor);
    return slot;
  }

  const std::string& thumb(int scene, int monitor) {
    std::string& slot = thumbs[scene * 2 + monitor];
    if (slot.empty()) slot = thumbnail_webp(image(scene, monitor)).value();
    return slot;
  }

  // Up to three applications share the block's time at the desk, the first one the longest;
  // the browser's time goes to one site.
  void usage(const std::string& session_id, int64_t block_start, int present, int first_app) {
    int left = present;
    for (int i = 0; i < 3 && left > 0; ++i) {
      const int secs = i == 2 ? left : left * dice.between(40, 75) / 100;
      left -= secs;
      const int app = (first_app + i) % kApps;
      tx.q("INSERT INTO app_usage (session_id, block_start, app_name, seconds) "
           "VALUES (?, ?, ?, ?)")
          .bind(1, session_id)
          .bind(2, block_start)
          .bind(3, kAppNames[app])
          .bind(4, static_cast<int64_t>(secs))
          .run();
      if (app == kBrowser) {
        tx.q("INSERT INTO url_usage (session_id, block_start, domain, seconds) "
             "VALUES (?, ?, ?, ?)")
            .bind(1, session_id)
            .bind(2, block_start)
            .bind(3, kDomains[dice.between(0, 4)])
            .bind(4, static_cast<int64_t>(secs))
            .run();
      }
    }
  }
};

}  // namespace

std::vector<SeededUser> seed_demo(Service& svc) {
  const std::string& pw = svc.opts.demo_password;
  std::vector<SeededUser> out = {{"", kOwnerEmail, pw, "owner"}, {"", kMemberEmail, pw, "member"}};
  const std::string hash = hash_password(pw);
  Tx tx(svc.db);
  {
    auto q = tx.q("SELECT id FROM orgs WHERE name = ?");
    q.bind(1, kOrgName);
    if (q.step()) {
      // A reused database: keep its data, but let the sign-in printed below work.
      const std::string org = q.text(0);
      const int64_t now = svc.clock.now_ms();
      for (auto& u : out) u.id = upsert_user(tx, org, u.email, hash, u.role, now);
      tx.commit();
      return out;
    }
  }
  const int64_t now = svc.clock.now_ms();
  const std::string org = create_org(tx, kOrgName, {2, false, 5});
  const std::string owner = upsert_user(tx, org, kOwnerEmail, hash, "owner", now);
  const std::string member = upsert_user(tx, org, kMemberEmail, hash, "member", now);
  out[0].id = owner;
  out[1].id = member;

  const std::string web = create_project(tx, org, "Website redesign", std::string("Acme"));
  const std::string nav = create_task(tx, web, "New navigation", "in_progress", "high", now);
  create_task(tx, web, "Audit current pages", "done", "medium", now);
  create_task(tx, web, "Hero illustrations", "todo", "low", now);
  create_task(tx, web, "Accessibility pass", "todo", "high", now);
  const std::string app = create_project(tx, org, "Mobile app", std::string("Globex"));
  const std::string push = create_task(tx, app, "Push notifications", "in_progress", "medium", now);
  create_task(tx, app, "Login screen", "done", "high", now);
  create_task(tx, app, "Offline mode", "todo", "medium", now);
  const std::string internal = create_project(tx, org, "Internal", std::nullopt);
  create_task(tx, internal, "Weekly planning", "todo", "low", now);
  create_task(tx, internal, "Expense reports", "done", "low", now);
  create_project(tx, org, "Legacy portal", std::string("Acme"), now - 30 * 86400 * 1000LL);

  Seeder s{svc, tx};
  const auto at = [](int64_t day, int hour, int minute) {
    return day + (hour * 60 + minute) * kMinute;
  };

  // The member's last six days; weekends get a short morning only. Afternoons lose a quarter
  // of an hour of idle time that the member left out.
  for (int d = 6; d >= 1; --d) {
    const int64_t day = local_midnight(now, d);
    const bool weekend = weekday_of(day + 12 * 3600 * 1000LL) % 6 == 0;
    const std::string& morning_project = d % 2 ? web : app;
    const std::optional<std::string> morning_task = d % 2 ? nav : push;
    const int64_t m0 = at(day, 9, 0), m1 = weekend ? at(day, 10, 30) : at(day, 12, 15);
    const std::string ms = s.session(member, morning_project, morning_task, m0, m1);
    // Yesterday the member was away for twelve minutes and kept the time (a meeting at the
    // desk): the blocks show it as idle, the session has no span left out.
    const std::vector<Span> kept =
        d == 1 ? std::vector<Span>{{at(day, 9, 40), at(day, 9, 52)}} : std::vector<Span>{};
    s.blocks(member, ms, m0, m1, kept, d == 3 ? 4 : -1);
    if (d == 2) s.note(ms, "Walked the team through the new navigation.", m1);
    if (weekend) continue;
    const int64_t a0 = at(day, 13, 0), a1 = at(day, 17, 10);
    const std::string as = s.session(member, d % 3 ? internal : web, std::nullopt, a0, a1);
    const Span left_out{at(day, 15, 0), at(day, 15, 12)};
    s.blocks(member, as, a0, a1, {left_out});
    s.idle(as, left_out.from, left_out.to);
  }

  // A late session that ran past midnight into this week's Monday (or last week's, when this
  // week's has not got that far yet). It must not overlap the session of today.
  int64_t monday = local_midnight(now, (weekday_of(now) + 6) % 7);
  if (monday + 45 * kMinute > now - 200 * kMinute) monday = local_midnight(monday - kMinute, 6);
  const int64_t late0 = monday - 75 * kMinute, late1 = monday + 45 * kMinute;
  s.blocks(member, s.session(member, app, push, late0, late1), late0, late1);

  // Today: a session that ended an hour ago, leaving the last hour free for time requests.
  // Twelve idle minutes in it were left out.
  const int64_t t0 = now - 180 * kMinute, t1 = now - 60 * kMinute;
  const std::string today = s.session(member, web, nav, t0, t1);
  const Span today_idle{t0 + 30 * kMinute, t0 + 42 * kMinute};
  s.blocks(member, today, t0, t1, {today_idle});
  s.idle(today, today_idle.from, today_idle.to);

  // An unfinished session the member chose to leave out: hidden from listings, reports and the
  // gallery, though its blocks and screenshots are stored.
  {
    const int64_t day = local_midnight(now, 2);
    const std::string dropped =
        s.session(member, internal, std::nullopt, at(day, 17, 20), at(day, 17, 50));
    s.blocks(member, dropped, at(day, 17, 20), at(day, 17, 50));
    tx.q("UPDATE sessions SET discarded = 1, end_reason = 'abrupt_exit' WHERE id = ?")
        .bind(1, dropped)
        .run();
  }

  // Time requests in every state, yesterday (so that this week shows them on most days) and
  // earlier in the week.
  const int64_t y = local_midnight(now, 1);
  s.manual(member, app, at(y, 18, 30), at(y, 19, 30), "pending", "Client call after hours");
  s.manual(member, web, at(y, 7, 30), at(y, 8, 30), "approved",
           "Tracker was not running during the workshop");
  s.manual(member, internal, at(y, 20, 0), at(y, 20, 30), "rejected", "Forgot to start the timer");
  s.manual(member, app, at(local_midnight(now, 2), 18, 0), at(local_midnight(now, 2), 19, 0),
           "pending", "Release call with the client");
  s.manual(member, web, at(local_midnight(now, 4), 7, 30), at(local_midnight(now, 4), 8, 30),
           "approved", "Workshop at the client's office");
  s.manual(member, internal, at(local_midnight(now, 5), 19, 0), at(local_midnight(now, 5), 20, 0),
           "rejected", "Planning at home");

  // The owner tracked a little too.
  for (int d = 2; d >= 1; --d) {
    const int64_t day = local_midnight(now, d);
    const int64_t o0 = at(day, 10, 0), o1 = at(day, 11, 0);
    s.blocks(owner, s.session(owner, internal, std::nullopt, o0, o1), o0, o1);
  }
  tx.commit();
  return out;
}

}  // namespace kelv::devservice
