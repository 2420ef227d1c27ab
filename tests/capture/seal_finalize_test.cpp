// Sealing a running session's block and handing it over: straight to the reference service
// when it answers, to the queue when it does not, with the chain head written after the block
// is safe on disk.
#include <gtest/gtest.h>

#include "capture/seal.h"
#include "record/chain.h"
#include "support/observed_http.h"
#include "support/queued_blocks.h"
#include "support/sync_fixture.h"
#include "sync/queue_files.h"

namespace kelv::capture {
namespace {
using namespace record;  // the record and its files are what sealing produces

using test::json;
namespace fs = std::filesystem;

class Seal : public test::SyncFixture {
 protected:
  void SetUp() override {
    SyncFixture::SetUp();
    user_ = sign_in();
    static int n = 0;
    sid_ = "seal-" + std::to_string(::getpid()) + "-" + std::to_string(n++);
    service().start_session(user_, sid_, "2025-03-04T05:00:00.000Z");
    service().clear_requests();
  }

  void begin(uint32_t shots = 0, bool blur = false) {
    BeginArgs a;
    a.auth = {.backend = test::dev_origin(), .token = user_.token};
    a.session_id = sid_;
    a.screenshots_per_block = shots;
    a.blur = blur;
    a.idle_minutes = 5;
    ASSERT_TRUE(core().begin_capture(a).has_value());
    dir_ = queue_dir();
  }
  // Input, screenshots and usage in the current block, `at` seconds after it began.
  void key_at(int64_t at) {
    auto locked = probe().capture();
    locked->keyboard_secs.insert(locked->block_start_ns / 1000000000 + at);
  }
  void shot_at(int64_t at, uint32_t monitor) {
    auto locked = probe().capture();
    locked->pending_shots.push_back({test::webp_bytes("m" + std::to_string(monitor)),
                                     locked->block_start_ns + at * 1000000000 + 123000000,
                                     monitor});
  }
  void app_secs(const std::string& name, int64_t secs) {
    auto locked = probe().capture();
    locked->app_usage[name] += secs;
  }
  std::optional<ChainHead> head() const {
    auto t = util::read_file(dir_ / chain_file_name(sid_));
    return t ? parse_chain_head(*t) : std::nullopt;
  }
  json block_file(uint32_t seq) const {
    return json::parse(*util::read_file(dir_ / block_file_name(block_base(sid_, seq))));
  }
  std::vector<json> posted_blocks() const {
    std::vector<json> out;
    for (auto& b : service().bodies_of("POST", "/sync/activity")) out.push_back(b["block"]);
    return out;
  }
  void go_offline() { test::route_dev_origin_to(test::closed_port()); }
  json last_state() const {
    auto ev = app_->events("kelv:sync-state");
    return ev.empty() ? json() : ev.back().payload;
  }
  bool no_temp_files() const {
    for (auto& n : test::file_names(dir_))
      if (n.find(".tmp-") != std::string::npos) return false;
    return true;
  }

  test::DevService::User user_;
  std::string sid_;
  fs::path dir_;
};

TEST_F(Seal, ReachableServiceGetsTheBlockScreenshotsAndUsageAndNoFileStays) {
  begin(2, /*blur=*/true);
  key_at(1);
  shot_at(30, 1);
  app_secs("code", 40);
  const int64_t start_ns = clock_.wall_nanos();
  clock_.advance_secs(600);
  capture_engine().finalize_block(false);

  const auto blocks = posted_blocks();
  ASSERT_EQ(blocks.size(), 1u);
  const json& b = blocks[0];
  EXPECT_EQ(b["sequenceNo"], 0);
  EXPECT_EQ(b["prevHash"], "GENESIS");
  EXPECT_EQ(b["blockStart"], "2025-03-04T05:06:07.000Z");
  EXPECT_EQ(b["blockEnd"], "2025-03-04T05:16:07.000Z");
  EXPECT_EQ(b["activityPct"], 0.5);
  EXPECT_EQ(b["creditedSeconds"], 600);
  EXPECT_FALSE(b.contains("jigglerProcess"));
  const auto confirms = service().bodies_of("POST", "/screenshots/confirm");
  ASSERT_EQ(confirms.size(), 1u);
  EXPECT_EQ(confirms[0]["monitorIndex"], 1);
  EXPECT_EQ(confirms[0]["blurred"], true);
  EXPECT_EQ(confirms[0]["takenAt"], "2025-03-04T05:06:37.123Z");
  const auto apps = service().bodies_of("POST", "/sync/app-usage");
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0]["apps"], json::parse(R"([{"appName":"code","seconds":40}])"));
  EXPECT_EQ(apps[0]["blockStart"], b["blockStart"]);

  // Only the chain head is left, pointing past the block.
  EXPECT_EQ(test::file_names(dir_), std::vector<std::string>{chain_file_name(sid_)});
  ASSERT_TRUE(head());
  EXPECT_EQ(head()->seq, 1u);
  EXPECT_EQ(head()->prev_hash, b["hash"].get<std::string>());
  EXPECT_EQ(last_state()["online"], true);

  // The next block starts at the exact instant this one ended, with fresh samples.
  {
    auto locked = probe().capture();
    EXPECT_EQ(locked->block_start_ns, start_ns + 600 * 1000000000LL);
    EXPECT_EQ(locked->seq, 1u);
    EXPECT_TRUE(locked->keyboard_secs.empty());
    EXPECT_TRUE(locked->pending_shots.empty());
    EXPECT_TRUE(locked->app_usage.empty());
    EXPECT_TRUE(locked->fired_shots.empty());
  }
  clock_.advance_secs(600);
  capture_engine().finalize_block(false);
  const auto both = posted_blocks();
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[1]["blockStart"], b["blockEnd"]);
  EXPECT_EQ(both[1]["prevHash"], b["hash"]);
  EXPECT_EQ(both[1]["sequenceNo"], 1);
}

TEST_F(Seal, UnreachableServiceQueuesEveryBlockWithItsScreenshots) {
  begin(2);
  go_offline();
  for (uint32_t seq = 0; seq < 2; ++seq) {
    key_at(5);
    shot_at(10, 0);
    shot_at(10, 1);
    clock_.advance_secs(600);
    capture_engine().finalize_block(false);
  }
  const json b1 = block_file(1);
  EXPECT_EQ(b1["seq"], 1);
  EXPECT_EQ(b1["sessionId"], sid_);
  ASSERT_EQ(b1["shots"].size(), 2u);
  EXPECT_EQ(b1["shots"][0]["file"], "shot-" + sid_ + "-1-0.webp");
  EXPECT_EQ(b1["shots"][1]["file"], "shot-" + sid_ + "-1-1.webp");
  EXPECT_EQ(b1["shots"][1]["monitorIndex"], 1);
  EXPECT_EQ(*util::read_file(dir_ / ("shot-" + sid_ + "-1-1.webp")), test::webp_bytes("m1"));
  EXPECT_EQ(b1["block"]["prevHash"], block_file(0)["block"]["hash"]);
  EXPECT_EQ(head()->seq, 2u);
  EXPECT_EQ(head()->prev_hash, b1["block"]["hash"].get<std::string>());
  EXPECT_EQ(last_state()["online"], false);
  EXPECT_EQ(last_state()["lastError"], "offline");
  EXPECT_EQ(last_state()["pending"], 2);
  EXPECT_TRUE(no_temp_files());

  // Back online, the queue goes out in order and the service's chain holds.
  service().route_dev_origin();
  ASSERT_TRUE(sync_engine().flush_dir(dir_, {.backend = test::dev_origin(), .token = user_.token},
                                      std::chrono::seconds(20), false));
  const auto blocks = posted_blocks();
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0]["sequenceNo"], 0);
  auto s = service().request("GET", "/sessions/" + sid_, std::nullopt, user_.token);
  EXPECT_EQ(s.data()["tamperSuspected"], false) << s.body;
}

TEST_F(Seal, SleepAndClockChangesAreMeasuredOnTheRealClockReadings) {
  begin();
  go_offline();
  const struct {
    const char* what;
    void (*pass)(test::FakeClock&);
    uint64_t credited, suspended;
    int64_t skew;
  } cases[] = {
      {"15-minute sleep in the middle",
       [](test::FakeClock& c) {
         c.advance_secs(300);
         c.suspend_secs(900);
         c.advance_secs(300);
       },
       600, 900, 0},
      {"wall clock set an hour forward",
       [](test::FakeClock& c) {
         c.advance_secs(200);
         c.jump_wall_secs(3600);
         c.advance_secs(400);
       },
       600, 0, 3600},
      {"wall clock set back two minutes",
       [](test::FakeClock& c) {
         c.advance_secs(600);
         c.jump_wall_secs(-120);
       },
       600, 0, -120},
      {"sealed 0.4 s after it began", [](test::FakeClock& c) { c.advance_ns(400000000); }, 0, 0, 0},
  };
  uint32_t seq = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    key_at(0);
    c.pass(clock_);
    capture_engine().finalize_block(false);
    const json b = block_file(seq++)["block"];
    EXPECT_EQ(b["creditedSeconds"], c.credited);
    EXPECT_EQ(b["suspendedSeconds"], c.suspended);
    EXPECT_EQ(b["clockSkewSeconds"], c.skew);
    // The block's length is its awake time (at least one second).
    const int64_t length = std::max<int64_t>(c.credited, 1);
    EXPECT_EQ(b["idleSeconds"], std::max<int64_t>(length - 3, 0));
  }
}

// The service refuses a block that ends before it starts. A clock set back during a block must
// not end it before it began: the block ends after the time that really passed, the jump is its
// skew, and the service takes it and the next one as one chain.
TEST_F(Seal, ClockSetBackDuringABlockStillDeliversItAndTheChainHolds) {
  begin();
  key_at(1);
  clock_.advance_secs(200);
  clock_.jump_wall_secs(-3600);
  clock_.advance_secs(400);
  capture_engine().finalize_block(false);
  clock_.advance_secs(600);
  capture_engine().finalize_block(false);

  const auto blocks = posted_blocks();
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0]["blockStart"], "2025-03-04T05:06:07.000Z");
  EXPECT_EQ(blocks[0]["blockEnd"], "2025-03-04T05:16:07.000Z");
  EXPECT_EQ(blocks[0]["clockSkewSeconds"], -3600);
  EXPECT_EQ(blocks[1]["blockStart"], blocks[0]["blockEnd"]);
  EXPECT_EQ(blocks[1]["blockEnd"], "2025-03-04T05:26:07.000Z");
  EXPECT_EQ(blocks[1]["clockSkewSeconds"], 0);
  // Both were taken: nothing is left in the queue, nothing was set aside.
  EXPECT_EQ(test::file_names(dir_), std::vector<std::string>{chain_file_name(sid_)});
  EXPECT_EQ(test::file_names(sync::rejected_dir_of(dir_)), std::vector<std::string>{});
  EXPECT_EQ(last_state()["online"], true);
  auto s = service().request("GET", "/sessions/" + sid_, std::nullopt, user_.token);
  EXPECT_EQ(s.data()["tamperSuspected"], false) << s.body;
}

TEST_F(Seal, FinalBlockAfterASealedOneIsQueuedAndTheChainHeadGoes) {
  begin();
  clock_.advance_secs(600);
  capture_engine().finalize_block(false);
  ASSERT_EQ(posted_blocks().size(), 1u);
  sync_engine().status().record_attempt(
      false, sync::SyncError{
                 sync::SyncError::Kind::offline, 0, {}});  // a backoff that the final block ends
  clock_.advance_secs(42);
  capture_engine().end();
  EXPECT_FALSE(fs::exists(dir_ / chain_file_name(sid_)));
  const json f = block_file(1);
  EXPECT_EQ(f["block"]["sequenceNo"], 1);
  EXPECT_EQ(f["block"]["prevHash"], posted_blocks()[0]["hash"]);
  EXPECT_EQ(f["block"]["creditedSeconds"], 42);
  EXPECT_EQ(posted_blocks().size(), 1u);  // the final block is not posted here
  EXPECT_EQ(sync_engine().status().snapshot().next_attempt_at, 0);  // woken
  EXPECT_EQ(last_state()["pending"], 1);
}

TEST_F(Seal, JigglerNameTravelsWithTheBlock) {
  parts_.processes.set({"bash", "MouseJiggler.exe", "caffeine"});
  begin();
  clock_.advance_secs(600);
  capture_engine().finalize_block(false);
  ASSERT_EQ(posted_blocks().size(), 1u);
  EXPECT_EQ(posted_blocks()[0]["jigglerProcess"], "MouseJiggler.exe");
  go_offline();
  clock_.advance_secs(600);
  capture_engine().finalize_block(false);
  EXPECT_EQ(block_file(1)["block"]["jigglerProcess"], "MouseJiggler.exe");
  parts_.processes.set({"bash"});
  clock_.advance_secs(600);
  capture_engine().finalize_block(false);
  EXPECT_FALSE(block_file(2)["block"].contains("jigglerProcess"));
}

TEST_F(Seal, BlockQueuedByAnInterruptedRunIsChainedAfterNotSealedAgain) {
  // A run queued block 3 and died before it could move the chain head on.
  const std::string h2 = std::string(64, 'a');
  fs::create_directories(*sync_engine().queue_dir());
  dir_ = queue_dir();
  ASSERT_TRUE(util::write_file_atomic(dir_ / chain_file_name(sid_), chain_head_text({3, h2})));
  const auto left = test::queue_block_file(dir_, sid_, 3, 1, {}, h2);
  begin();
  go_offline();
  clock_.advance_secs(600);
  capture_engine().finalize_block(false);
  const json kept = block_file(3);
  EXPECT_EQ(kept["block"]["hash"], left.block.hash);  // untouched
  const json next = block_file(4);
  EXPECT_EQ(next["block"]["prevHash"], left.block.hash);
  EXPECT_EQ(head()->seq, 5u);
}

TEST_F(Seal, QueuedBlockOfAnotherChainIsNeverReplaced) {
  fs::create_directories(*sync_engine().queue_dir());
  dir_ = queue_dir();
  const auto other = test::queue_block_file(dir_, sid_, 0, 1, {}, std::string(64, 'b'));
  begin();
  go_offline();
  shot_at(3, 0);
  clock_.advance_secs(600);
  capture_engine().finalize_block(false);
  EXPECT_EQ(block_file(0)["block"]["hash"], other.block.hash);
  EXPECT_EQ(*util::read_file(dir_ / other.shot_files[0]), test::webp_bytes(other.shot_files[0]));
  const auto fresh = json::parse(*util::read_file(dir_ / ("block-" + sid_ + "-0.1.json")));
  EXPECT_EQ(fresh["block"]["prevHash"], "GENESIS");
  EXPECT_EQ(fresh["shots"][0]["file"], "shot-" + sid_ + "-0.1-0.webp");
  EXPECT_TRUE(fs::exists(dir_ / ("shot-" + sid_ + "-0.1-0.webp")));
}

TEST_F(Seal, FlushMovesAChainHeadThatStillPointsAtTheBlockItDelivers) {
  begin();
  go_offline();
  clock_.advance_secs(600);
  capture_engine().finalize_block(false);
  // As if the run died between queueing block 0 and writing its chain head.
  ASSERT_TRUE(
      util::write_file_atomic(dir_ / chain_file_name(sid_), chain_head_text({0, "GENESIS"})));
  service().route_dev_origin();
  ASSERT_TRUE(sync_engine().flush_dir(dir_, {.backend = test::dev_origin(), .token = user_.token},
                                      std::chrono::seconds(20), false));
  ASSERT_EQ(posted_blocks().size(), 1u);
  EXPECT_EQ(head()->seq, 1u);
  EXPECT_EQ(head()->prev_hash, posted_blocks()[0]["hash"].get<std::string>());
  // A head already past the block is left alone.
  sync_engine().chain_heads().advance_past(dir_, sid_, 0, "GENESIS", "x");
  EXPECT_EQ(head()->seq, 1u);
}

TEST_F(Seal, FailedScreenshotKeepsTheBlockQueuedWithWhatIsLeft) {
  test::ObservedHttp http;
  parts_.http.use(&http);
  int puts = 0;
  http.after([&](const platform::HttpRequest& r) {
    if (r.method == "PUT" && ++puts == 1)
      service().add_fault({{"method", "PUT"}, {"path", "/uploads/*"}, {"status", 503}});
  });
  begin(2);
  shot_at(10, 0);
  shot_at(20, 1);
  app_secs("code", 9);
  clock_.advance_secs(600);
  capture_engine().finalize_block(false);
  EXPECT_FALSE(fs::exists(dir_ / ("shot-" + sid_ + "-0-0.webp")));
  EXPECT_TRUE(fs::exists(dir_ / ("shot-" + sid_ + "-0-1.webp")));
  EXPECT_TRUE(fs::exists(dir_ / block_file_name(block_base(sid_, 0))));
  EXPECT_EQ(last_state()["lastError"], "screenshot upload failed");
  EXPECT_EQ(service().bodies_of("POST", "/sync/app-usage").size(), 0u);

  http.after(nullptr);
  ASSERT_TRUE(sync_engine().flush_dir(dir_, {.backend = test::dev_origin(), .token = user_.token},
                                      std::chrono::seconds(20), false));
  const auto confirms = service().bodies_of("POST", "/screenshots/confirm");
  ASSERT_EQ(confirms.size(), 2u);
  EXPECT_EQ(confirms[1]["monitorIndex"], 1);
  EXPECT_EQ(service().bodies_of("POST", "/sync/app-usage").size(), 1u);
  EXPECT_EQ(test::file_names(dir_), std::vector<std::string>{chain_file_name(sid_)});
}

// A fresh block goes through, but the older queued block behind it still fails: the attempt has
// failed, and the page must not read "online".
TEST_F(Seal, OlderBlockThatStillFailsAfterAFreshPostKeepsTheStateOffline) {
  const std::string old_sid = sid_ + "-old";
  service().start_session(user_, old_sid, "2025-03-04T04:00:00.000Z");
  begin();
  test::queue_block_file(dir_, old_sid, 0, 1);
  service().clear_requests();
  service().add_fault({{"method", "PUT"}, {"path", "/uploads/*"}, {"status", 503}});
  clock_.advance_secs(600);
  capture_engine().finalize_block(false);
  EXPECT_EQ(posted_blocks().size(), 2u) << "the fresh block, then the older one";
  EXPECT_FALSE(fs::exists(dir_ / block_file_name(block_base(sid_, 0))));
  EXPECT_TRUE(fs::exists(dir_ / block_file_name(block_base(old_sid, 0))));
  EXPECT_EQ(last_state()["online"], false);
  EXPECT_EQ(last_state()["lastError"], "screenshot upload failed");
  EXPECT_GT(sync_engine().status().snapshot().next_attempt_at, clock_.wall_secs()) << "backing off";
}

TEST_F(Seal, WhileAnotherFlushRunsTheFreshBlockOnlyWaitsInTheQueue) {
  begin();
  {
    const auto busy = sync_engine().flush_locks().lock(queue_dir());
    clock_.advance_secs(600);
    capture_engine().finalize_block(false);
    EXPECT_TRUE(posted_blocks().empty());
    EXPECT_TRUE(fs::exists(dir_ / block_file_name(block_base(sid_, 0))));
  }
  ASSERT_TRUE(sync_engine().flush_dir(dir_, {.backend = test::dev_origin(), .token = user_.token},
                                      std::chrono::seconds(20), false));
  EXPECT_EQ(posted_blocks().size(), 1u);
}

TEST_F(Seal, NothingIsSealedWithoutASessionOrOnceItIsEnding) {
  capture_engine().finalize_block(false);
  capture_engine().finalize_block(true);
  begin();
  probe().active = false;  // `end` has begun; its own final seal follows
  clock_.advance_secs(600);
  capture_engine().finalize_block(false);
  EXPECT_TRUE(posted_blocks().empty());
  EXPECT_EQ(test::file_names(dir_), std::vector<std::string>{});
  auto locked = probe().capture();
  EXPECT_EQ(locked->seq, 0u);
}

// The page asks again for the session it finds running when it is loaded anew; the block being
// recorded, the chain position and the elapsed time must survive that, while another session's
// begin still replaces the running one.
TEST_F(Seal, BeginningTheRunningSessionAgainKeepsItsBlockAndTakesTheNewSettings) {
  begin(2);
  key_at(1);
  shot_at(30, 0);
  app_secs("code", 40);
  clock_.advance_secs(200);
  const auto elapsed = capture_engine().live_elapsed_secs();
  ASSERT_TRUE(elapsed);

  BeginArgs again;
  again.auth = {.backend = test::dev_origin(), .token = user_.token};
  again.session_id = sid_;
  again.screenshots_per_block = 0;
  again.blur = true;
  again.idle_minutes = 9;
  again.base_elapsed_secs = 5;  // the page's guess from the wall clock is not taken
  ASSERT_TRUE(core().begin_capture(again).has_value());
  {
    auto locked = probe().capture();
    const auto& c = *locked;
    EXPECT_EQ(c.keyboard_secs.size(), 1u);
    EXPECT_EQ(c.pending_shots.size(), 1u);
    EXPECT_EQ(c.app_usage.at("code"), 40);
    EXPECT_EQ(c.shots_per_block, 0u);
    EXPECT_TRUE(c.blur);
    EXPECT_EQ(c.idle_secs, 9 * 60);
  }
  EXPECT_EQ(capture_engine().live_elapsed_secs(), elapsed);

  clock_.advance_secs(400);
  capture_engine().finalize_block(false);
  auto blocks = posted_blocks();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0]["sequenceNo"], 0);
  EXPECT_EQ(blocks[0]["blockStart"], "2025-03-04T05:06:07.000Z");
  EXPECT_EQ(blocks[0]["blockEnd"], "2025-03-04T05:16:07.000Z");
  EXPECT_GT(blocks[0]["activityPct"].get<double>(), 0.0);

  // Another session's begin replaces the running one, as before.
  const std::string other = sid_ + "-b";
  service().start_session(user_, other, "2025-03-04T05:20:00.000Z");
  again.session_id = other;
  ASSERT_TRUE(core().begin_capture(again).has_value());
  auto locked = probe().capture();
  EXPECT_EQ(locked->session_id, other);
  EXPECT_EQ(locked->seq, 0u);
  EXPECT_TRUE(locked->keyboard_secs.empty());
}

}  // namespace
}  // namespace kelv::capture
