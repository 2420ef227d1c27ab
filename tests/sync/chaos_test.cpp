// The chaos run: the real core (capture, sealing, queueing, the sync loop) in a child process on
// a fast clock against the reference service, killed with SIGKILL at random moments and started
// again, while everything around it fails: the wall clock is set an hour or a day on or back
// mid-block, windows with names of up to 64 KiB (multibyte, blank classes) come to the front,
// the disk fills up or turns read-only (the queue alone, or every place the core may keep
// blocks), the service answers 400, 404, 500 and 503, drops connections and stalls beyond the
// client's time-outs, and in some runs refuses every block while screenshots are big, so what is
// sealed can only be kept in memory. Afterwards every sealed block must be on the service exactly
// once, in chains the service verified, with nothing set aside that the service accepts and
// every process's heap within the held-memory bound (support/kill_checks.h).
//
// One seed drives everything: KELV_CHAOS_SEED replays a run (the seed and the command are printed
// at the start and on failure). KELV_CHAOS_SIZE=long is the bench's run (./scripts/bench chaos:
// at least 500 blocks in several sessions); the default is a short one for the test suite.
// KELV_CHAOS_REPORT names a file for the figures; KELV_CHAOS_HELD_BOUND_MB overrides the bound;
// KELV_TEST_CHILD_LOG names a file that collects the children's own logs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "support/kill_checks.h"
#include "support/kill_runs.h"
#include "sync/keep.h"

namespace kelv::sync {
namespace {

using test::json;

std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v ? std::string(v) : fallback;
}

test::KillPlan chaos_plan(bool long_run, uint64_t seed) {
  test::KillPlan p;
  p.name = "chaos";
  p.seed = seed;
  p.replay = long_run ? "KELV_CHAOS_SEED=" + std::to_string(seed) + " ./scripts/bench chaos"
                      : "KELV_CHAOS_SEED=" + std::to_string(seed) +
                            " build/tests/kelv_sync_tests --gtest_filter=Chaos.*";
  // Blocks of 30 s pass in 50 ms: slow enough that a long run's clock stays within days of the
  // files' own times, fast enough for hundreds of blocks.
  p.speed = 600;
  p.block_secs = 30;
  p.runs = long_run ? 240 : 30;
  p.sessions = long_run ? 6 : 3;
  p.kill_min_ms = 20;
  p.kill_max_ms = long_run ? 1200 : 400;
  // The child's time-outs (15 to 60 s) become 1 to 3 s; a delay of 4 s is beyond every one.
  p.cut_timeouts = 20;
  p.fault_menu = {
      {{"path", "/sync/activity"}, {"status", 500}},
      {{"path", "/sync/activity"}, {"drop", true}},
      {{"path", "/sync/activity"}, {"delayMs", 4000}},
      {{"path", "/sync/activity"}, {"status", 404}},
      {{"path", "/sync/activity"}, {"status", 400}},
      {{"path", "/screenshots/presign"}, {"status", 502}},
      {{"path", "/screenshots/presign"}, {"nonJson", true}},  // an HTML page with 502
      {{"path", "/screenshots/presign"}, {"status", 404}},
      {{"method", "PUT"}, {"path", "/uploads/*"}, {"status", 500}},
      {{"method", "PUT"}, {"path", "/uploads/*"}, {"drop", true}},
      {{"path", "/screenshots/confirm"}, {"drop", true}},
      {{"path", "/screenshots/confirm"}, {"status", 400}},
      {{"path", "/sync/app-usage"}, {"status", 502}},
      {{"path", "/sync/app-usage"}, {"status", 400}},
      {{"path", "/sync/app-usage"}, {"delayMs", 4000}},
  };
  p.max_faults = 3;
  p.max_fault_hits = 4;
  p.disk_window_pct = 40;
  p.window_start_max_ms = 300;
  p.window_max_ms = 600;
  p.read_only_windows = true;
  p.spare_windows = true;
  // Room for what a memory run kept, once the disk takes it again.
  p.data_fs_mb = 256;
  // Each block of a memory run holds two pictures of about 2 MiB: what two large screens of fine
  // detail give.
  p.memory_runs = long_run ? 6 : 2;
  p.memory_window_ms = 8000;
  p.memory_window_blocks = 40;
  p.memory_speed = 6000;
  p.clock_jumps = true;
  p.long_names = true;
  // The screenshot bytes the sync engine lets wait in memory; the block records beside them are
  // a few hundred bytes each, within the working set.
  p.held_bound_bytes = kHeldShotBytesMax;
  if (const std::string mb = env_or("KELV_CHAOS_HELD_BOUND_MB", ""); !mb.empty())
    p.held_bound_bytes = std::stoull(mb) << 20;
  return p;
}

std::string joined(const std::map<std::string, int>& m) {
  std::ostringstream out;
  for (const auto& [k, n] : m) out << (out.tellp() > 0 ? "; " : "") << k << " ×" << n;
  return out.str().empty() ? "none" : out.str();
}
template <typename K>
std::string joined_counts(const std::map<K, int>& m, const char* unit, bool signed_keys) {
  std::ostringstream out;
  for (const auto& [k, n] : m)
    out << (out.tellp() > 0 ? "; " : "") << (signed_keys && k > 0 ? "+" : "") << k << unit << " ×"
        << n;
  return out.str().empty() ? "none" : out.str();
}

// The figures as a table, then the checks.
std::string report(const test::KillPlan& plan, const std::string& size, test::KillLog& log,
                   const test::KillFigures& fig, double secs) {
  std::ostringstream r;
  const std::time_t now = std::time(nullptr);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
  int windows = 0, memory_runs = 0;
  for (const auto& [kind, n] : log.disk_windows) windows += n;
  for (const auto& run : log.runs) memory_runs += run.big_shots ? 1 : 0;
  size_t set_aside = 0;
  for (const auto& [why, n] : fig.set_aside) set_aside += static_cast<size_t>(n);
  r << "# Chaos run of the real core against the reference service, " << when << ", " << size
    << " run, seed " << plan.seed << " (" << plan.replay << ")\n\n";
  r << "| Figure | Value |\n|---|---|\n";
  r << "| blocks sealed | " << fig.sealed << " (+" << fig.finals << " final) in "
    << log.sessions.size() << " sessions |\n";
  r << "| delivered exactly once | " << fig.delivered << " |\n";
  r << "| also on the service, sealed but killed before reported | " << fig.unreported << " |\n";
  r << "| duplicates (extra rows for one place of a chain) | " << fig.extra_rows << " |\n";
  r << "| not on the service | " << fig.missing << " |\n";
  r << "| set aside | " << set_aside << (set_aside ? ": " + joined(fig.set_aside) : "") << " |\n";
  r << "| screenshots in sealed blocks / confirmed / dropped | " << fig.shots_sealed << " / "
    << fig.shots_confirmed << " / "
    << (fig.shots_sealed > fig.shots_confirmed ? fig.shots_sealed - fig.shots_confirmed : 0)
    << " |\n";
  r << "| restarts (SIGKILL) | " << log.kills << " |\n";
  r << "| service faults met | " << joined(log.faults_met) << " |\n";
  r << "| wall clock jumps met | " << joined_counts(log.jumps_met, " s", true) << " |\n";
  r << "| the child's wall clock ahead of the real time at a run's start, most | "
    << log.largest_lead_s / 3600 << " h |\n";
  r << "| windows with usage keys over 512 bytes | "
    << joined_counts(log.long_names_met, " B", false) << " |\n";
  r << "| usage lists stored / names / names of 500+ bytes | " << fig.usage_lists << " / "
    << fig.app_names << " / " << fig.app_names_at_limit << " |\n";
  r << "| disk windows (met a write) | "
    << (log.no_disk_faults.empty()
            ? joined(log.disk_windows) + " (" + std::to_string(log.disk_windows_met) + ")"
            : "none: " + log.no_disk_faults)
    << " |\n";
  r << "| memory runs (two " << log.big_shot_bytes / 1024
    << " KiB screenshots in every block, no disk, blocks refused) | " << memory_runs << " |\n";
  r << "| largest heap growth of a process / held-memory bound | " << fig.heap_growth_max / 1024
    << " KiB / " << (plan.held_bound_bytes >> 10) << " KiB (+"
    << ((fig.memory_allowed - plan.held_bound_bytes) >> 10) << " KiB working set) |\n";
  r << "| screenshots of kept blocks let go to bound memory | " << log.shots_let_go << " |\n";
  r << "| largest peak RSS of a process | " << fig.rss_peak_max_kb << " KiB |\n";
  r << "| blocks on disk before the drain / drain | " << fig.queued_before_drain << " / "
    << fig.drain << " |\n";
  r << "| wall time: runs / drain / all | " << static_cast<int>(log.run_secs) << " s / "
    << static_cast<int>(fig.drain_secs) << " s / " << static_cast<int>(secs) << " s |\n\n";
  r << "| Check | Result | Detail |\n|---|---|---|\n";
  for (const auto& c : fig.checks) {
    std::string d = c.detail;
    if (d.size() > 400) d = d.substr(0, 400) + " …";
    r << "| " << c.name << " | " << (c.ok ? "ok" : "FAILED") << " | " << d << " |\n";
  }
  return r.str();
}

TEST(Chaos, RealCoreAgainstFailingServiceDiskAndClock) {
  const auto began = std::chrono::steady_clock::now();
  const std::string size = env_or("KELV_CHAOS_SIZE", "short");
  ASSERT_TRUE(size == "short" || size == "long") << "KELV_CHAOS_SIZE is short or long";
  const uint64_t seed =
      std::stoull(env_or("KELV_CHAOS_SEED", std::to_string(std::random_device{}())));
  RecordProperty("seed", std::to_string(seed));
  const auto plan = chaos_plan(size == "long", seed);

  test::KillRuns runs(plan);
  runs.run_all();
  const auto fig = test::check_kill_runs(runs);

  const double secs = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - began)
                          .count() /
                      1000.0;
  const std::string text = report(plan, size, runs.log(), fig, secs);
  std::printf("%s", text.c_str());
  if (const std::string path = env_or("KELV_CHAOS_REPORT", ""); !path.empty())
    std::ofstream(path) << text;
  if (size == "long") {
    EXPECT_GE(fig.sealed, 500u) << "the long run seals at least 500 blocks";
  }
  if (HasFailure())
    std::printf("[chaos] failed with seed %llu; replay: %s\n",
                static_cast<unsigned long long>(seed), plan.replay.c_str());
}

}  // namespace
}  // namespace kelv::sync
