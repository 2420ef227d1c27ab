// The exit-time figure: how long the core takes to shut down while the sync loop is flushing a
// long queue to a slow service, with a capture running — what the member waits for after
// quitting. The reference service on loopback answers every request after 2.5 s; the queue holds
// 4, 20 or 100 blocks; the core's threads run on the real clock. Once the service has received
// the first block, `Core::shutdown` is timed, and what the service saw and what is left queued
// are reported beside it.
//
// It uses only what the core has long offered (the Core, its test parts, the reference service),
// so scripts/bench.d/sync.sh can also build it alone against another build tree, with
// KELV_EXIT_BENCH_MAIN, to put an older core's figures beside these.
#include "exit_bench.h"

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/core/core.h"
#include "kelv/config.h"
#include "support/dev_service.h"
#include "support/queued_blocks.h"
#include "support/sync_app.h"
#include "support/test_parts.h"
#include "sync/queue_files.h"

namespace kelv::bench {
namespace {

constexpr int kAnswerDelayMs = 2500;

double wall_s() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

size_t block_posts(const test::DevService& svc) {
  return svc.bodies_of("POST", "/sync/activity").size();
}

// One run: `blocks` queued, the loop flushing, then the exit. False when the flush never began.
bool run_once(int blocks) {
  test::DevService svc;
  svc.route_dev_origin();
  auto app = std::make_shared<test::SyncTestApp>();
  test::TestParts parts;
  // The real clock: the loop's first pass comes after its five seconds, as in the application.
  const app::Parts fakes = parts.parts();
  const app::Parts p{platform::system_clock(),
                     fakes.input_hook,
                     fakes.screens,
                     fakes.active_window,
                     fakes.processes,
                     fakes.commands,
                     fakes.images,
                     fakes.http,
                     fakes.random};
  auto core = std::make_unique<app::Core>(app, p);

  const auto user = svc.create_user("exit-bench@example.test");
  const std::string old_session = "exit-bench-queued";
  const std::string session = "exit-bench-running";
  svc.start_session(user, old_session, "2025-01-01T00:00:00.000Z");
  svc.start_session(user, session, "2025-01-02T00:00:00.000Z");
  if (!core->sync().set_sync_auth({.backend = config::kDevEndpoint, .token = user.token}))
    return false;
  capture::BeginArgs a{
      {.backend = config::kDevEndpoint, .token = user.token}, session, 0, false, 60, std::nullopt};
  if (!core->begin_capture(a)) return false;
  const auto dir = *core->sync().queue_dir();
  std::string prev = "GENESIS";
  for (int i = 0; i < blocks; ++i)
    prev =
        test::queue_block_file(dir, old_session, static_cast<uint32_t>(i), 0, {}, prev).block.hash;

  svc.add_fault({{"path", "*"}, {"delayMs", kAnswerDelayMs}, {"count", 1000000}});
  svc.clear_requests();
  core->start();
  const double until = wall_s() + 60;
  while (block_posts(svc) == 0 && wall_s() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (block_posts(svc) == 0) {
    std::printf("exit with %3d queued blocks: the flush did not begin\n", blocks);
    return false;
  }

  const double t0 = wall_s();
  core->shutdown();
  const double shutdown_s = wall_s() - t0;
  const uint32_t left = sync::count_blocks(dir);
  const size_t posts = block_posts(svc);
  const double t1 = wall_s();
  core.reset();
  const double destroy_s = wall_s() - t1;
  std::printf(
      "exit with %3d queued blocks (service answering in %.1f s, a capture running): "
      "shutdown %.2f s (+%.2f s to free the core); %zu block posts seen by the service; %u "
      "block files left queued (the running session's last block included)\n",
      blocks, kAnswerDelayMs / 1000.0, shutdown_s, destroy_s, posts, left);
  std::fflush(stdout);
  return true;
}

}  // namespace

int bench_exit(const std::vector<int>& queue_lengths) {
  bool ok = true;
  for (int n : queue_lengths) ok = run_once(n) && ok;
  return ok ? 0 : 1;
}

}  // namespace kelv::bench

#ifdef KELV_EXIT_BENCH_MAIN
int main(int argc, char** argv) {
  std::vector<int> lengths;
  for (int i = 1; i < argc; ++i) lengths.push_back(std::atoi(argv[i]));
  if (lengths.empty()) lengths = {4, 20, 100};
  return kelv::bench::bench_exit(lengths);
}
#endif
