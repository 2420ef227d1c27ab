#include "capture/session.h"

#include <gtest/gtest.h>

#include "kelv/config.h"
#include "support/capture_engine.h"
#include "support/recording_app.h"
#include "sync/scope.h"
#include "util/atomic_file.h"

namespace kelv {
namespace {

TEST(BlockSecs, ParsesTheWholeTextAndClamps) {
  struct Case {
    const char* value;
    int64_t secs;
  } cases[] = {
      {nullptr, 600},
      {"10", 30},
      {"5000", 3600},
      {"+900", 900},
      {"-5", 30},
      {" 900", 600},
      {"900a", 600},
      {"+", 600},
      {"-", 600},
      {"", 600},
      {"1234567890123456789012345", 600},
      {"900 ", 600},
      {"++900", 600},
      {"+-900", 600},
      {"30", 30},
      {"3600", 3600},
      {"0x20", 600},
  };
  for (const auto& c : cases)
    EXPECT_EQ(capture::block_secs_from_env_value(c.value), c.secs) << (c.value ? c.value : "unset");
}

TEST(BlockSecs, EnvironmentTextThatIsNotUnicodeCountsAsUnset) {
  ::setenv("KELV_BLOCK_SECS", "9\xff", 1);
  EXPECT_EQ(capture::block_secs_from_env(), 600);
  ::setenv("KELV_BLOCK_SECS", "45", 1);
  EXPECT_EQ(capture::block_secs_from_env(), 45);
  ::unsetenv("KELV_BLOCK_SECS");
  EXPECT_EQ(capture::block_secs_from_env(), 600);
}

TEST(SessionRules, IdleThresholdAndBaseAreClamped) {
  struct Case {
    int64_t minutes, secs;
  } idle[] = {{0, 60}, {-3, 60}, {1, 60}, {5, 300}, {60, 3600}, {90, 3600}};
  for (const auto& c : idle) EXPECT_EQ(capture::idle_secs_from_minutes(c.minutes), c.secs);
  EXPECT_EQ(capture::base_elapsed_from(std::nullopt), 0);
  EXPECT_EQ(capture::base_elapsed_from(-10), 0);
  EXPECT_EQ(capture::base_elapsed_from(0), 0);
  EXPECT_EQ(capture::base_elapsed_from(42), 42);
}

class SessionTest : public test::CaptureEngineTest {
 protected:
  capture::BeginArgs args(std::string session = "sess-1") const {
    return {{.backend = config::kDevEndpoint, .token = " tok "},
            std::move(session),
            0,
            true,
            5,
            std::nullopt};
  }
  std::filesystem::path queue_dir() const { return queue_dir_of(" tok "); }
};

TEST_F(SessionTest, NewSessionStartsAChainAndKeepsTheTokenAsGiven) {
  ASSERT_TRUE(begin_capture(args()));
  EXPECT_TRUE(engine().active());
  auto locked = probe().capture();
  ASSERT_TRUE(locked.has_value());
  EXPECT_EQ(locked->auth.token, " tok ");
  EXPECT_EQ(locked->prev_hash, "GENESIS");
  EXPECT_EQ(locked->seq, 0u);
  EXPECT_EQ(locked->idle_secs, 300);
  EXPECT_EQ(locked->queue_dir, queue_dir());
  EXPECT_TRUE(std::filesystem::is_directory(queue_dir()));
  auto perms = std::filesystem::status(queue_dir()).permissions();
  EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_all)
      << "the queue holds screenshots: owner only";
  EXPECT_TRUE(app_->events_named("kelv:chain-resumed").empty());
}

TEST_F(SessionTest, ChainHeadFileResumesTheChain) {
  struct Case {
    std::string content;
    bool resumed;
    uint32_t seq;
    std::string prev;
  } cases[] = {
      {R"({"seq":7,"prev_hash":"abc"})", true, 7, "abc"},
      {R"({"prev_hash":"abc","extra":1,"seq":7})", true, 7, "abc"},
      {R"({"seq":7,"prev_hash":""})", false, 0, "GENESIS"},
      {R"({"seq":-1,"prev_hash":"abc"})", false, 0, "GENESIS"},
      {"not json", false, 0, "GENESIS"},
  };
  for (const auto& c : cases) {
    // Each case starts the session afresh: the running one would go on as it is.
    engine().end();
    app_->clear_events();
    std::filesystem::create_directories(queue_dir());
    ASSERT_TRUE(util::write_file_atomic(queue_dir() / "chain-sess-1.json", c.content));
    ASSERT_TRUE(begin_capture(args()));
    {
      auto locked = probe().capture();
      EXPECT_EQ(locked->seq, c.seq) << c.content;
      EXPECT_EQ(locked->prev_hash, c.prev) << c.content;
    }
    auto ev = app_->events_named("kelv:chain-resumed");
    ASSERT_EQ(ev.size(), c.resumed ? 1u : 0u) << c.content;
    if (c.resumed) {
      EXPECT_EQ(ev[0].payload.dump(), R"({"sequenceNo":7,"sessionId":"sess-1"})");
    }
  }
}

TEST_F(SessionTest, EndDeletesTheChainHeadAndDropsTheSession) {
  ASSERT_TRUE(begin_capture(args()));
  ASSERT_TRUE(
      util::write_file_atomic(queue_dir() / "chain-sess-1.json", R"({"seq":3,"prev_hash":"x"})"));
  engine().end();
  EXPECT_FALSE(engine().active());
  EXPECT_FALSE(engine().live_elapsed_secs().has_value());
  EXPECT_FALSE(std::filesystem::exists(queue_dir() / "chain-sess-1.json"));
  engine().end();  // nothing running: nothing happens
}

TEST_F(SessionTest, BeginResetsCountersAndReplacesARunningSession) {
  ASSERT_TRUE(begin_capture(args("first")));
  engine().away().set_away_secs(120);
  probe().idle_notified = true;
  clock().advance_secs(50);
  ASSERT_TRUE(begin_capture(args("second")));
  EXPECT_EQ(engine().away().away_secs(), 0);
  EXPECT_FALSE(probe().idle_notified.load());
  const int64_t now = clock().wall_secs();
  EXPECT_EQ(probe().last_input.load(), now);
  EXPECT_EQ(probe().last_tick.load(), now);
  EXPECT_EQ(engine().away().account(now - 50, now), 0) << "away time is counted from the start";
  EXPECT_EQ(engine().live_elapsed_secs(), 0);
  auto locked = probe().capture();
  EXPECT_EQ(locked->session_id, "second");
}

}  // namespace
}  // namespace kelv
