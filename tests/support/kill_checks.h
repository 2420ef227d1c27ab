// What must hold after a reliability run (support/kill_runs.h), checked against the queue on
// disk and the reference service's database, with the figures of the run:
//   - every queue file is whole (the kills cut no file short), and a named screenshot is gone
//     only when the service confirmed it or refused it for good;
//   - every block the child reported sealed survived the kills: on the service, queued, or set
//     aside in rejected/;
//   - the service well again, the queue drains, and nothing is left but chain heads and
//     screenshots no block names (kept a week by design);
//   - nothing in rejected/ that the service accepts: each set-aside block is posted again with no
//     faults scripted; one the service takes must have met an injected 400 (at most as many as
//     there were), one it refuses is a block the core should never have sealed;
//   - every sealed block is on the service exactly once: one stored row for its session and
//     sequence number, with its hash. The service stores one row per distinct payload it accepts
//     and answers the same payload sent again as "duplicate" without storing it, so a second row
//     is a second, different block sealed at the same place of the chain;
//   - each session's chain as the service verified it: every row "ok", no gap, no fork;
//   - the application names stored are whole UTF-8;
//   - each child's heap grew no more than the held-memory bound (when the plan gives one).
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "record/chain.h"
#include "support/kill_runs.h"
#include "support/service_db.h"
#include "sync/queue_files.h"
#include "util/atomic_file.h"
#include "util/time_text.h"
#include "util/utf8.h"

namespace kelv::test {

struct KillCheck {
  std::string name;
  bool ok = true;
  std::string detail;  // what failed, or a figure that shows it held
};

struct KillFigures {
  size_t sealed = 0, finals = 0;
  size_t delivered = 0;   // sealed blocks on the service exactly once, with their hash
  size_t extra_rows = 0;  // rows beyond the first for a session and sequence number
  size_t missing = 0;     // sealed blocks not on the service
  size_t stored = 0;      // rows on the service
  size_t unreported = 0;  // of them, blocks the child was killed before it could report
  size_t queued_before_drain = 0;
  std::map<std::string, int> set_aside;  // why -> blocks in rejected/
  size_t shots_sealed = 0, shots_confirmed = 0;
  size_t unnamed_shots = 0, temp_files = 0;
  std::string drain;
  double drain_secs = 0;
  int64_t heap_growth_max = 0, rss_peak_max_kb = 0;
  uint64_t memory_allowed = 0;  // bound and working set
  size_t usage_lists = 0, app_names = 0, app_names_at_limit = 0;
  std::vector<KillCheck> checks;
};

namespace kill_checks_detail {

inline bool is_block_name(const std::string& n) {
  return n.starts_with("block-") && n.find(".json") != std::string::npos;
}
inline bool is_shot_name(const std::string& n) {
  return n.starts_with("shot-") && n.find(".webp") != std::string::npos;
}
// Whether `path` lies in a folder of blocks set aside ("rejected", beside a queue).
inline bool in_set_aside_folder(const std::filesystem::path& path) {
  return path.parent_path().filename() == "rejected";
}
inline bool is_temp_name(const std::string& n) {
  return n.starts_with(".") && n.find(".tmp-") != std::string::npos;
}

// Regular files under `dir`, at any depth; none when it does not exist.
inline std::vector<std::filesystem::path> files_under(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return out;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file(ec)) out.push_back(it->path());
  return out;
}

}  // namespace kill_checks_detail

inline KillFigures check_kill_runs(KillRuns& runs) {
  using namespace kill_checks_detail;
  using nlohmann::json;
  namespace fs = std::filesystem;
  KillFigures fig;
  KillLog& log = runs.log();
  const KillPlan& plan = runs.plan();
  DevService& svc = runs.service();
  const fs::path& qdir = runs.queue_dir();
  const auto db = svc.db_path();
  const auto check = [&](const std::string& name, bool ok, const std::string& detail) {
    fig.checks.push_back({name, ok, detail});
    EXPECT_TRUE(ok) << name << ": " << detail << "\n  seed " << plan.seed
                    << "; replay: " << plan.replay;
  };
  for (const auto& s : log.sealed) {
    ++(s.final ? fig.finals : fig.sealed);
    fig.shots_sealed += static_cast<size_t>(s.shots);
  }

  // ---- The state the last kill left -----------------------------------------------------------
  // Every file in the queue, the rejected folder and the other places is whole.
  std::map<std::string, json> kept;                // hash -> block, anywhere on disk
  std::map<std::string, std::string> named_shots;  // queue file -> "session seq monitor ms"
  std::ostringstream broken;
  std::vector<fs::path> everywhere = files_under(qdir);
  for (const auto& p : files_under(kelv::sync::rejected_dir_of(qdir))) everywhere.push_back(p);
  for (const auto& p : files_under(runs.spare_dir())) everywhere.push_back(p);
  for (const auto& path : everywhere) {
    const std::string name = path.filename().string();
    const bool in_queue = path.parent_path() == qdir;
    if (is_temp_name(name)) {
      ++fig.temp_files;  // an atomic write the kill cut short; never taken for a queue file
      continue;
    }
    const auto bytes = util::read_file(path);
    if (!bytes) {
      broken << " " << name << " (unreadable)";
    } else if (is_block_name(name)) {
      const json j = json::parse(*bytes, nullptr, false);
      if (!j.is_object() || !j.contains("block") || !j["block"].is_object()) {
        broken << " " << name << " (not a block)";
        continue;
      }
      kept[j["block"].value("hash", "")] = j["block"];
      if (!in_queue) continue;
      for (auto& s : j.value("shots", json::array()))
        named_shots[s.value("file", "")] =
            j.value("sessionId", "") + " " + std::to_string(j.value("seq", 0u)) + " " +
            std::to_string(s.value("monitorIndex", 0u)) + " " +
            std::to_string(util::parse_rfc3339_millis(s.value("takenAt", "")).value_or(-1));
    } else if (is_shot_name(name)) {
      if (!whole_webp(*bytes)) broken << " " << name << " (not a whole picture)";
    } else if (name.starts_with("chain-")) {
      if (!record::parse_chain_head(*bytes)) broken << " " << name << " (not a chain head)";
    } else if (name == ".disk-check" || name == ".filler") {
      // The disk check a kill cut short, or the test's own filler: nothing of a block.
    } else {
      broken << " " << name << " (unexpected)";
    }
  }
  for (const auto& [hash, block] : kept)
    if (!hash.empty()) ++fig.queued_before_drain;
  check("queue files whole", broken.str().empty(),
        broken.str().empty() ? std::to_string(everywhere.size()) + " files" : broken.str());

  // A named screenshot that is gone was confirmed by the service before the kill (the flush
  // deletes each one as soon as its upload is confirmed), or refused for good: a refused picture
  // is deleted and its block goes on, and a kill before the block is written again leaves the
  // block naming it. At most as many as the refusals the runs injected.
  {
    const auto confirmed = stored_shots(db);
    const int refusals =
        log.faults_met[FaultBook::kind_of({{"path", "/screenshots/confirm"}, {"status", 400}})] +
        log.faults_met[FaultBook::kind_of({{"path", "/screenshots/presign"}, {"status", 400}})];
    std::ostringstream gone;
    int n_gone = 0;
    for (const auto& [file, id] : named_shots)
      if (!fs::exists(qdir / file) && !confirmed.count(id)) {
        gone << " " << file;
        ++n_gone;
      }
    check("named screenshots gone only once confirmed or refused", n_gone <= refusals,
          std::to_string(n_gone) + " gone unconfirmed, " + std::to_string(refusals) +
              " injected refusals met;" + gone.str());
  }

  check("kept blocks saved after each disk window", log.runs_never_saved == 0,
        std::to_string(log.runs_never_saved) + " runs gave up waiting");

  // Every block reported sealed is on the service or still on disk.
  {
    std::set<std::string> hashes;
    for (const auto& b : stored_blocks(db)) hashes.insert(b.hash);
    for (const auto& [hash, block] : kept) hashes.insert(hash);
    std::ostringstream lost;
    size_t n = 0;
    for (const auto& s : log.sealed)
      if (!hashes.count(s.hash) && n++ < 10)
        lost << " " << s.session << "#" << s.seq << " (run " << s.run
             << (log.runs[s.run].window.empty() ? "" : ", " + log.runs[s.run].window + " window")
             << ")";
    check("every sealed block survived the kills", n == 0,
          n == 0 ? std::to_string(log.sealed.size()) + " blocks"
                 : std::to_string(n) + " lost:" + lost.str());
  }

  // ---- Drained with the service well again ------------------------------------------------------
  const auto drain_began = std::chrono::steady_clock::now();
  fig.drain = runs.drain();
  fig.drain_secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - drain_began).count();
  {
    std::ostringstream stray;
    size_t blocks = 0;
    for (const auto& path : files_under(qdir)) {
      const std::string name = path.filename().string();
      if (path.parent_path() != qdir) {
        stray << " " << path.lexically_relative(qdir).string();
      } else if (is_block_name(name)) {
        ++blocks;
      } else if (is_shot_name(name)) {
        ++fig.unnamed_shots;  // named by no block: kept a week, by design
      } else if (!name.starts_with("chain-")) {
        stray << " " << name;
      }
    }
    // The spare queues, beside their own folders of blocks set aside (judged below).
    for (const auto& path : files_under(runs.spare_dir())) {
      const std::string name = path.filename().string();
      if (in_set_aside_folder(path)) continue;
      if (is_block_name(name)) {
        ++blocks;
      } else if (is_shot_name(name)) {
        ++fig.unnamed_shots;
      } else if (!name.starts_with("chain-") && name != ".disk-check") {
        stray << " " << path.lexically_relative(runs.spare_dir()).string();
      }
    }
    check("queue drained", fig.drain == "DRAINED" && blocks == 0,
          fig.drain + ", " + std::to_string(blocks) + " block files left");
    check("no stray files", stray.str().empty(), stray.str());
  }

  // ---- What was set aside -----------------------------------------------------------------------
  // Each block in rejected/ (beside the queue or a spare queue) is posted again, to its own
  // session, with no fault scripted: the service's own answer says whether it should have been
  // set aside.
  {
    const int injected =
        log.faults_met[FaultBook::kind_of({{"path", "/sync/activity"}, {"status", 400}})];
    int acceptable = 0;
    std::ostringstream refused;
    std::vector<fs::path> aside = files_under(kelv::sync::rejected_dir_of(qdir));
    for (const auto& p : files_under(runs.spare_dir()))
      if (in_set_aside_folder(p)) aside.push_back(p);
    for (const auto& path : aside) {
      const std::string name = path.filename().string();
      if (!is_block_name(name)) continue;
      const json j = json::parse(util::read_file(path).value_or(""), nullptr, false);
      if (!j.is_object()) continue;
      const auto r = svc.request(
          "POST", "/sync/activity",
          json{{"sessionId", j.value("sessionId", "")}, {"block", j.value("block", json())}},
          runs.user().token);
      if (r.status == 200) {
        ++acceptable;
        ++fig.set_aside[r.data().value("duplicate", false)
                            ? "injected 400, already on the service"
                            : "injected 400, taken when posted again"];
      } else {
        const std::string why =
            "refused " + std::to_string(r.status) + ": " + r.data().value("error", r.body);
        ++fig.set_aside[why];
        refused << " " << name << " (" << why << ")";
      }
    }
    check("nothing in rejected/ that the service accepts", acceptable <= injected,
          std::to_string(acceptable) + " taken when posted again, " + std::to_string(injected) +
              " injected refusals met");
    check("no sealed block the service refuses", refused.str().empty(), refused.str());
  }

  // ---- Exactly once, chained --------------------------------------------------------------------
  const auto on_service = stored_blocks(db);
  fig.stored = on_service.size();
  std::map<std::string, std::map<int64_t, std::vector<StoredBlock>>> chains;
  for (const auto& b : on_service) chains[b.session][b.seq].push_back(b);
  const auto rows_of = [&](const std::string& session,
                           int64_t seq) -> const std::vector<StoredBlock>& {
    static const std::vector<StoredBlock> kNone;
    const auto c = chains.find(session);
    if (c == chains.end()) return kNone;
    const auto r = c->second.find(seq);
    return r == c->second.end() ? kNone : r->second;
  };
  {
    std::ostringstream bad;
    size_t shown = 0;
    for (const auto& s : log.sealed) {
      const auto& rows = rows_of(s.session, s.seq);
      bool match = false;
      for (const auto& r : rows) match = match || r.hash == s.hash;
      if (rows.size() == 1 && match) {
        ++fig.delivered;
        continue;
      }
      if (rows.empty()) ++fig.missing;
      if (shown++ < 10)
        bad << " " << s.session << "#" << s.seq << (s.final ? " (final)" : "") << ": "
            << rows.size() << " rows" << (rows.empty() || match ? "" : ", none with its hash");
    }
    std::set<std::pair<std::string, int64_t>> reported;
    for (const auto& s : log.sealed) reported.insert({s.session, s.seq});
    for (const auto& [session, chain] : chains)
      for (const auto& [seq, rows] : chain) {
        fig.extra_rows += rows.size() - 1;
        if (!reported.count({session, seq})) fig.unreported += rows.size();
      }
    check("every sealed block delivered exactly once",
          fig.delivered == log.sealed.size() && fig.extra_rows == 0,
          std::to_string(fig.delivered) + " of " + std::to_string(log.sealed.size()) + ", " +
              std::to_string(fig.extra_rows) + " extra rows;" + bad.str());
  }
  {
    std::ostringstream bad;
    for (const auto& session : log.sessions) {
      const auto& chain = chains[session];  // made empty when none
      std::string prev = "GENESIS";
      int64_t expect = 0;
      if (chain.empty()) bad << " " << session << ": no blocks";
      for (const auto& [seq, rows] : chain) {
        if (seq != expect) bad << " " << session << ": gap before " << seq;
        if (rows.size() != 1) bad << " " << session << ": fork at " << seq;
        for (const auto& r : rows)
          if (r.status != "ok") bad << " " << session << "#" << seq << " " << r.status;
        if (rows[0].prev != prev) bad << " " << session << "#" << seq << " does not follow";
        prev = rows[0].hash;
        expect = seq + 1;
      }
      const auto r = svc.request("GET", "/sessions/" + session, std::nullopt, runs.user().token);
      if (r.data().value("tamperSuspected", true)) bad << " " << session << ": tamper suspected";
    }
    check("chains verified by the service", bad.str().empty(),
          bad.str().empty() ? std::to_string(on_service.size()) + " blocks in " +
                                  std::to_string(log.sessions.size()) + " chains"
                            : bad.str());
  }

  // ---- Screenshots and usage
  // ----------------------------------------------------------------------
  {
    std::set<std::pair<std::string, uint32_t>> sealed_at;
    for (const auto& s : log.sealed) sealed_at.insert({s.session, s.seq});
    for (const auto& id : stored_shots(db)) {
      std::istringstream in(id);
      std::string session;
      uint32_t seq = 0;
      in >> session >> seq;
      if (sealed_at.count({session, seq})) ++fig.shots_confirmed;
    }
    fig.usage_lists = stored_usage_lists(db);
    std::ostringstream torn;
    for (const auto& name : stored_app_names(db)) {
      ++fig.app_names;
      if (name.size() >= 500) ++fig.app_names_at_limit;
      if (util::lossy_utf8(name) != name) torn << " " << name.size() << " bytes";
    }
    check("application names stored whole", torn.str().empty(),
          std::to_string(fig.app_names) + " names;" + torn.str());
  }

  // ---- Memory
  // ---------------------------------------------------------------------------------------
  {
    const uint64_t allowed =
        plan.held_bound_bytes + plan.memory_slack_bytes +
        static_cast<uint64_t>(plan.memory_slack_blocks) * 2 * log.big_shot_bytes;
    fig.memory_allowed = allowed;
    std::ostringstream over;
    for (size_t i = 0; i < log.runs.size(); ++i) {
      const auto& r = log.runs[i];
      fig.rss_peak_max_kb = std::max(fig.rss_peak_max_kb, r.rss_peak_kb);
      if (r.heap_first < 0) continue;
      const int64_t growth = r.heap_peak - r.heap_first;
      fig.heap_growth_max = std::max(fig.heap_growth_max, growth);
      if (plan.held_bound_bytes > 0 && growth > static_cast<int64_t>(allowed))
        over << " run " << i << ": +" << growth / 1024 << " KiB";
    }
    if (plan.held_bound_bytes > 0)
      check("memory within the bound", over.str().empty(),
            "bound " + std::to_string(plan.held_bound_bytes >> 20) + " MiB + " +
                std::to_string((allowed - plan.held_bound_bytes) >> 20) +
                " MiB working set; largest +" + std::to_string(fig.heap_growth_max >> 10) +
                " KiB;" + over.str());
  }
  return fig;
}

}  // namespace kelv::test
