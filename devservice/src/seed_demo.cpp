// The demo organisation: enough data that every screen of the page has something to show.
#include <time.h>

#include <algorithm>
#include <cmath>

#include "accounts.h"
#include "chain.h"
#include "crypto.h"
#include "demo_images.h"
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

double pct(int n, int length) {
  return std::round(std::min(100.0 * n / length, 100.0) * 100.0) / 100.0;
}

struct Seeder {
  Service& svc;
  Tx& tx;
  std::vector<std::string> images;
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

  // Ten-minute blocks with a proper hash chain, one screenshot per block and usage. With
  // `tamper_at` set, that block's stored figures differ from the ones it was hashed with.
  void blocks(const std::string& user, const std::string& session_id, int64_t start, int64_t end,
              int tamper_at = -1) {
    std::string prev(kGenesis);
    uint32_t seq = 0;
    static const char* kApps[] = {"Firefox", "Code", "Terminal", "Slack", "Figma"};
    static const char* kDomains[] = {"github.com", "docs.google.com", "stackoverflow.com",
                                     "figma.com", "mail.google.com"};
    for (int64_t b = start; b + kMinute <= end; b += kBlockMs, ++seq) {
      const int64_t e = std::min(b + kBlockMs, end);
      const int length = static_cast<int>((e - b) / 1000);
      const int active = length * dice.between(35, 92) / 100;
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
      screenshot(user, session_id, seq, b + (e - b) * dice.between(10, 90) / 100);
      usage(session_id, b, length, kApps, kDomains);
    }
  }

  void screenshot(const std::string& user, const std::string& session_id, uint32_t seq,
                  int64_t taken_at) {
    const std::string key = "screenshots/" + session_id + "/" + random_hex(8) + ".webp";
    tx.q("INSERT INTO uploads (r2_key, upload_token, user_id, session_id, monitor_index, "
         "taken_at, bytes, content_type, created_at, expires_at) "
         "VALUES (?, ?, ?, ?, 0, ?, ?, 'image/webp', ?, ?)")
        .bind(1, key)
        .bind(2, random_hex(24))
        .bind(3, user)
        .bind(4, session_id)
        .bind(5, taken_at)
        .bind_blob(6, images[dice.next() % images.size()])
        .bind(7, taken_at)
        .bind(8, taken_at)
        .run();
    tx.q("INSERT INTO screenshots (id, user_id, session_id, sequence_no, r2_key, monitor_index, "
         "taken_at, blurred, created_at) VALUES (?, ?, ?, ?, ?, 0, ?, 0, ?)")
        .bind(1, uuid_v4())
        .bind(2, user)
        .bind(3, session_id)
        .bind(4, static_cast<int64_t>(seq))
        .bind(5, key)
        .bind(6, taken_at)
        .bind(7, taken_at)
        .run();
  }

  void usage(const std::string& session_id, int64_t block_start, int length,
             const char* const* apps, const char* const* domains) {
    int left = length;
    const int first = dice.between(0, 4);
    for (int i = 0; i < 3 && left > 0; ++i) {
      const int secs = i == 2 ? left : left * dice.between(40, 75) / 100;
      left -= secs;
      const char* app = apps[(first + i) % 5];
      tx.q("INSERT INTO app_usage (session_id, block_start, app_name, seconds) "
           "VALUES (?, ?, ?, ?)")
          .bind(1, session_id)
          .bind(2, block_start)
          .bind(3, app)
          .bind(4, static_cast<int64_t>(secs))
          .run();
      if (std::string(app) == "Firefox") {
        tx.q("INSERT INTO url_usage (session_id, block_start, domain, seconds) "
             "VALUES (?, ?, ?, ?)")
            .bind(1, session_id)
            .bind(2, block_start)
            .bind(3, domains[dice.between(0, 4)])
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

  Seeder s{svc, tx, {}};
  for (int v = 0; v < 8; ++v) s.images.push_back(demo_screenshot(v));

  // The member's last six days; weekends get a short morning only.
  for (int d = 6; d >= 1; --d) {
    const int64_t day = local_midnight(now, d);
    const bool weekend = weekday_of(day + 12 * 3600 * 1000LL) % 6 == 0;
    const std::string& morning_project = d % 2 ? web : app;
    const std::optional<std::string> morning_task = d % 2 ? nav : push;
    const int64_t m0 = day + 9 * 60 * kMinute, m1 = day + (12 * 60 + 15) * kMinute;
    const std::string ms = s.session(member, morning_project, morning_task, m0,
                                     weekend ? day + (10 * 60 + 30) * kMinute : m1);
    s.blocks(member, ms, m0, weekend ? day + (10 * 60 + 30) * kMinute : m1, d == 3 ? 4 : -1);
    if (d == 2) s.note(ms, "Walked the team through the new navigation.", m1);
    if (weekend) continue;
    const int64_t a0 = day + 13 * 60 * kMinute, a1 = day + (17 * 60 + 10) * kMinute;
    const std::string as = s.session(member, d % 3 ? internal : web, std::nullopt, a0, a1);
    s.blocks(member, as, a0, a1);
    s.idle(as, day + 15 * 60 * kMinute, day + (15 * 60 + 12) * kMinute);
  }
  // Today: a session that ended an hour ago, leaving the last hour free for time requests.
  const std::string today = s.session(member, web, nav, now - 180 * kMinute, now - 60 * kMinute);
  s.blocks(member, today, now - 180 * kMinute, now - 60 * kMinute);

  s.manual(member, app, local_midnight(now, 2) + 18 * 60 * kMinute,
           local_midnight(now, 2) + 19 * 60 * kMinute, "pending", "Client call after hours");
  s.manual(member, web, local_midnight(now, 4) + (7 * 60 + 30) * kMinute,
           local_midnight(now, 4) + (8 * 60 + 30) * kMinute, "approved",
           "Tracker was not running during the workshop");
  s.manual(member, internal, local_midnight(now, 5) + 19 * 60 * kMinute,
           local_midnight(now, 5) + 20 * 60 * kMinute, "rejected", "Forgot to start the timer");

  // The owner tracked a little too.
  for (int d = 2; d >= 1; --d) {
    const int64_t day = local_midnight(now, d);
    const int64_t o0 = day + 10 * 60 * kMinute, o1 = day + 11 * 60 * kMinute;
    s.blocks(owner, s.session(owner, internal, std::nullopt, o0, o1), o0, o1);
  }
  tx.commit();
  return out;
}

}  // namespace kelv::devservice
