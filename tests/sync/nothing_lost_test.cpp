// "Nothing lost": a child process runs the real capture, sealing, queueing and flushing code
// against the reference service on a fast clock while this test kills it with SIGKILL at random
// moments, 100 times, with the service failing at random. Each restart resumes the session's
// chain from its chain head, as the application does. Where the test may mount a file system of
// its own (root), the data directory is a small one that the test fills at random moments in a
// third of the runs and frees again a little later; the kill comes once the child has saved what
// it kept in memory meanwhile. Afterwards every block the child reported sealed is on the service
// or on disk, every queue file is whole, and after a final drain the service holds each block
// once, in one unbroken chain per session (support/kill_checks.h lists every check). The chaos run
// (chaos_test.cpp) runs the same harness with the clock, the window names and more of the
// service and the disk failing too.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "support/kill_checks.h"
#include "support/kill_runs.h"

namespace kelv::sync {
namespace {

using test::json;

TEST(NothingLost, SealedBlocksSurviveAHundredKills) {
  const auto began = std::chrono::steady_clock::now();
  test::KillPlan plan;
  plan.name = "nothing-lost";
  // KELV_NOTHING_LOST_SEED replays a failed run; otherwise every run draws its own.
  plan.seed = std::random_device{}();
  if (const char* given = std::getenv("KELV_NOTHING_LOST_SEED"); given != nullptr && *given)
    plan.seed = std::stoull(given);
  plan.replay = "KELV_NOTHING_LOST_SEED=" + std::to_string(plan.seed) +
                " build/tests/kelv_sync_tests --gtest_filter=NothingLost.*";
  RecordProperty("seed", std::to_string(plan.seed));
  plan.fault_menu = {
      {{"path", "/sync/activity"}, {"status", 500}},
      {{"path", "/sync/activity"}, {"status", 503}},
      {{"path", "/sync/activity"}, {"drop", true}},
      {{"path", "/sync/activity"}, {"delayMs", 30}},
      {{"path", "/screenshots/presign"}, {"status", 502}},
      {{"path", "/screenshots/presign"}, {"nonJson", true}},
      {{"method", "PUT"}, {"path", "/uploads/*"}, {"status", 500}},
      {{"method", "PUT"}, {"path", "/uploads/*"}, {"drop", true}},
      {{"path", "/screenshots/confirm"}, {"drop", true}},
      {{"path", "/sync/app-usage"}, {"status", 502}},
  };

  test::KillRuns runs(plan);
  runs.run_all();
  const auto fig = test::check_kill_runs(runs);

  const auto secs = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - began)
                        .count() /
                    1000.0;
  const auto& log = runs.log();
  int windows = 0;
  for (const auto& [kind, n] : log.disk_windows) windows += n;
  std::printf(
      "[nothing-lost] %d kills, %zu blocks reported sealed (%zu final), %zu blocks on the "
      "service in %zu chains, %zu on disk before the drain, %zu screenshot files named by no "
      "block, %zu temporary files left by kills, %d disk faults (%d met a write), %.1f s\n",
      log.kills, fig.sealed + fig.finals, fig.finals, fig.stored, log.sessions.size(),
      fig.queued_before_drain, fig.unnamed_shots, fig.temp_files, windows, log.disk_windows_met,
      secs);
  if (HasFailure())
    std::printf("[nothing-lost] failed with seed %llu; replay: %s\n",
                static_cast<unsigned long long>(plan.seed), plan.replay.c_str());
  RecordProperty("kills", log.kills);
  RecordProperty("sealed", static_cast<int>(fig.sealed + fig.finals));
  RecordProperty("stored", static_cast<int>(fig.stored));
  RecordProperty("disk_faults", windows);
}

}  // namespace
}  // namespace kelv::sync
