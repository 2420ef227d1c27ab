// An hour-long outage of the service, in ten-second blocks on the simulated clock: 360 blocks
// sealed while nothing answers (in some cases while the disk is full, too), then the service is
// back and three flushers run at once — the sync pass, the manual flush and fresh blocks that
// end meanwhile. Every block reaches the service exactly once, the queue goes in sequence order,
// and the service verifies the chain.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

#include "support/queued_blocks.h"
#include "support/switchable_disk.h"
#include "support/sync_fixture.h"
#include "sync/queue_files.h"

namespace kelv::sync {
namespace {

using test::json;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

constexpr int kBlockSecs = 10;
constexpr int kOutageBlocks = 3600 / kBlockSecs;
constexpr int kFreshBlocks = 3;  // sealed while the flushers run

class Outage : public test::SyncFixture {
 protected:
  void SetUp() override {
    SyncFixture::SetUp();
    parts_.queue_writer = &disk_;
    renew_core();
    user_ = sign_in();
  }
  test::SwitchableDisk disk_;
  test::DevService::User user_;
};

TEST_F(Outage, AnHourOfBlocksReachesTheServiceOnceEachInOrderWhateverFlushesAtOnce) {
  struct Case {
    const char* name;
    int full_from, full_until;  // blocks sealed in [from, until) meet a full disk
    bool full_at_return;        // the disk is still full when the service is back
  };
  const Case cases[] = {
      {"service away", 0, 0, false},
      {"service away, disk full for the second half hour", kOutageBlocks / 2, kOutageBlocks, false},
      {"service away, disk full all along and still when it is back", 0, kOutageBlocks, true},
  };
  std::printf("[outage] %d blocks of %d s, %d sealed during the return\n", kOutageBlocks,
              kBlockSecs, kFreshBlocks);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    static int n = 0;
    const std::string sid = "outage-" + std::to_string(::getpid()) + "-" + std::to_string(n++);
    service().start_session(user_, sid, "2025-03-04T05:00:00.000Z");
    capture::BeginArgs a;
    a.auth = {.backend = test::dev_origin(), .token = user_.token};
    a.session_id = sid;
    a.screenshots_per_block = 1;
    a.idle_minutes = 5;
    disk_.full = false;
    ASSERT_TRUE(core().begin_capture(a).has_value());
    const fs::path dir = queue_dir();

    const auto seal = [&](int i) {
      {
        auto locked = probe().capture();
        auto& cap = *locked;
        cap.keyboard_secs.insert(cap.block_start_ns / 1000000000 + i % kBlockSecs);
        if (i % 6 == 0)
          cap.pending_shots.push_back(
              {test::webp_bytes("b" + std::to_string(i)), cap.block_start_ns, 0});
        cap.app_usage["editor"] += 5;
      }
      clock_.advance_secs(kBlockSecs);
      capture_engine().finalize_block(false);
    };

    test::route_dev_origin_to(test::closed_port());
    for (int i = 0; i < kOutageBlocks; ++i) {
      disk_.full = i >= c.full_from && i < c.full_until;
      seal(i);
    }
    disk_.full = c.full_at_return;
    EXPECT_EQ(sync_engine().queue_count(), static_cast<uint32_t>(kOutageBlocks));

    service().clear_requests();
    service().route_dev_origin();
    const auto back = Steady::now();
    const auto deadline = back + std::chrono::seconds(120);
    const auto drained = [&] { return sync_engine().queue_count() == 0; };
    std::thread pass([&] {
      while (!drained() && Steady::now() < deadline) {
        sync_engine().wake();
        sync_engine().sync_pass();
      }
    });
    std::thread manual([&] {
      while (!drained() && Steady::now() < deadline)
        sync_engine().flush_and_count({.backend = test::dev_origin(), .token = user_.token},
                                      std::chrono::seconds(20));
    });
    for (int i = 0; i < kFreshBlocks; ++i) seal(kOutageBlocks + i);
    pass.join();
    manual.join();
    // The last fresh block may have found a flush running and waited for the next pass.
    for (int i = 0; i < 5 && !drained(); ++i) {
      sync_engine().wake();
      sync_engine().sync_pass();
    }
    const double secs =
        std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - back).count() /
        1000.0;
    ASSERT_TRUE(drained()) << sync_engine().queue_count() << " blocks still waiting";

    const int total = kOutageBlocks + kFreshBlocks;
    std::map<uint32_t, int> posts;
    std::vector<uint32_t> order;
    for (auto& b : service().bodies_of("POST", "/sync/activity")) {
      if (b["sessionId"] != sid) continue;
      const uint32_t seq = b["block"]["sequenceNo"].get<uint32_t>();
      ++posts[seq];
      order.push_back(seq);
    }
    int twice = 0;
    for (const auto& [seq, count] : posts) twice += count > 1;
    // The blocks of the outage are posted in sequence order; a fresh block may go ahead of
    // them, as any fresh block is posted the moment it ends.
    int out_of_order = 0;
    uint32_t last = 0;
    bool first = true;
    for (uint32_t seq : order) {
      if (seq >= static_cast<uint32_t>(kOutageBlocks)) continue;
      if (!first && seq < last) ++out_of_order;
      last = seq;
      first = false;
    }
    EXPECT_EQ(static_cast<int>(posts.size()), total);
    EXPECT_EQ(twice, 0);
    EXPECT_EQ(out_of_order, 0);
    EXPECT_EQ(service().bodies_of("POST", "/screenshots/confirm").size(),
              static_cast<size_t>(kOutageBlocks / 6 + 1));
    auto s = service().request("GET", "/sessions/" + sid, std::nullopt, user_.token);
    EXPECT_EQ(s.data()["tamperSuspected"], false) << s.body;
    EXPECT_EQ(count_blocks(dir), 0u);
    std::printf(
        "[outage] %-62s posted %d of %d blocks, %d twice, %d out of order, chain %s, drained "
        "in %.1f s\n",
        c.name, static_cast<int>(order.size()), total, twice, out_of_order,
        s.data()["tamperSuspected"] == false ? "verified" : "BROKEN", secs);

    disk_.full = false;
    core().end_capture();
    sync_engine().wake();
    sync_engine().sync_pass();
  }
}

}  // namespace
}  // namespace kelv::sync
