// The input monitor: what one event does to the session and the hook flags, and the listener's
// retry rhythm around a failing hook.
#include <gtest/gtest.h>

#include "capture/input.h"
#include "support/capture_engine.h"

namespace kelv::test {
namespace {

constexpr int64_t kT0 = 1741064767;

class InputMonitor : public CaptureEngineTest {};

TEST_F(InputMonitor, FirstEventAfterStartEmitsNoHealthEventAndAfterADeadHookExactlyOne) {
  capture::on_input(false);
  EXPECT_TRUE(capture::HOOK_SEEN_INPUT.load());
  EXPECT_TRUE(app_->events().empty());

  capture::INPUT_HOOK_OK = false;
  capture::on_input(false);
  capture::on_input(true);
  auto health = app_->events_named("kelv:capture-health");
  ASSERT_EQ(health.size(), 1u);
  EXPECT_EQ(health[0].payload, (nlohmann::json{{"inputHook", true}}));
  EXPECT_TRUE(capture::INPUT_HOOK_OK.load());
}

TEST_F(InputMonitor, EachSecondIsRecordedOncePerKind) {
  begin();
  clock().advance_ns(100000000);  // 0.1 s into the second
  capture::on_input(true);        // key press
  capture::on_input(true);        // its release, same second
  clock().advance_secs(1);
  capture::on_input(true);
  for (int i = 0; i < 300; ++i) capture::on_input(false);
  clock().advance_secs(3);
  capture::on_input(false);
  EXPECT_EQ(with_capture([](capture::Capture& c) { return c.keyboard_secs; }),
            (std::set<int64_t>{kT0, kT0 + 1}));
  EXPECT_EQ(with_capture([](capture::Capture& c) { return c.mouse_secs; }),
            (std::set<int64_t>{kT0 + 1, kT0 + 4}));
  EXPECT_EQ(capture::LAST_INPUT.load(), kT0 + 4);
}

TEST_F(InputMonitor, EventsWithoutASessionOnlyTouchTheHookFlags) {
  capture::INPUT_HOOK_OK = false;
  capture::IDLE_NOTIFIED = true;
  capture::LAST_INPUT = kT0 - 1000;
  capture::on_input(true);
  EXPECT_TRUE(capture::HOOK_SEEN_INPUT.load());
  EXPECT_TRUE(capture::INPUT_HOOK_OK.load());
  EXPECT_EQ(capture::LAST_INPUT.load(), kT0 - 1000);
  EXPECT_TRUE(capture::IDLE_NOTIFIED.load());
  EXPECT_EQ(capture::AWAY_SECS.load(), 0);
  EXPECT_TRUE(app_->events_named("kelv:idle-ended").empty());
}

// Emission order: the away span is closed before the event's second is recorded.
class OrderCheckingApp final : public platform::AppHandle {
 public:
  void emit(std::string_view name, const nlohmann::json&) override {
    if (name != "kelv:idle-ended") return;
    std::lock_guard lock(capture::CAPTURE_LOCK);
    keyboard_secs_at_idle_end = capture::CAPTURE->keyboard_secs.size();
    ++idle_ended;
  }
  std::expected<std::filesystem::path, std::string> data_dir() const override {
    return dir_.path();
  }
  size_t keyboard_secs_at_idle_end = 99;
  int idle_ended = 0;

 private:
  TempDir dir_;
};

TEST_F(InputMonitor, InputDuringAnAnnouncedSpanEndsItBeforeTheSecondIsRecorded) {
  begin(5);
  capture::HOOK_SEEN_INPUT = true;
  ticks(320);
  ASSERT_EQ(app_->events_named("kelv:idle").size(), 1u);
  auto order = std::make_shared<OrderCheckingApp>();
  capture::set_app_handle_for_tests(order);
  capture::on_input(true);
  EXPECT_EQ(order->idle_ended, 1);
  EXPECT_EQ(order->keyboard_secs_at_idle_end, 0u);
  EXPECT_EQ(with_capture([](capture::Capture& c) { return c.keyboard_secs.size(); }), 1u);
  EXPECT_EQ(capture::AWAY_SECS.load(), 320);
}

TEST(ListenerRetryDelay, DoublesFromOneSecondUpToSixty) {
  const int64_t expected[] = {1, 2, 4, 8, 16, 32, 60, 60, 60};
  for (int i = 0; i < 9; ++i)
    EXPECT_EQ(capture::listener_retry_delay(i + 1).count(), expected[i]) << "failure " << i + 1;
}

class InputListener : public ::testing::Test {
 protected:
  SleepRecordingClock clock_;
  ScopedCaptureFakes fakes_;
  std::shared_ptr<RecordingApp> app_ = std::make_shared<RecordingApp>();
  void SetUp() override {
    platform::set_clock(&clock_);
    capture::reset_for_tests();
    capture::set_app_handle_for_tests(app_);
  }
  void TearDown() override {
    platform::set_clock(nullptr);
    capture::reset_for_tests();
    capture::set_app_handle_for_tests(nullptr);
  }
  std::vector<nlohmann::json> health() const {
    std::vector<nlohmann::json> out;
    for (auto& e : app_->events_named("kelv:capture-health")) out.push_back(e.payload);
    return out;
  }
};

TEST_F(InputListener, HookThatFailsAtOnceReportsOnceAndBacksOffWithoutSpinning) {
  // The real X11 hook without a display behaves like this fake: it fails at once, every time.
  capture::run_input_listener_attempts(10);
  EXPECT_EQ(fakes_.hook.runs(), 10);
  EXPECT_EQ(clock_.sleeps(), (std::vector<int64_t>{1, 2, 4, 8, 16, 32, 60, 60, 60, 60}));
  EXPECT_EQ(health(), (std::vector<nlohmann::json>{{{"inputHook", false}}}));
  EXPECT_FALSE(capture::INPUT_HOOK_OK.load());
}

TEST_F(InputListener, HookThatWorksAndStopsReportsEachChangeAndNeverResetsTheDelay) {
  fakes_.hook.script({
      {{true, false, false}, "connection lost"},  // works, then stops
      {{}, "cannot open the display"},            // fails at once
      {{false}, "connection lost"},               // comes back, stops again
      {{}, "throw"},                              // a fault inside the hook is caught
  });
  capture::run_input_listener_attempts(4);
  EXPECT_EQ(health(), (std::vector<nlohmann::json>{
                          {{"inputHook", false}}, {{"inputHook", true}}, {{"inputHook", false}}}));
  EXPECT_EQ(clock_.sleeps(), (std::vector<int64_t>{1, 2, 4, 8}));
  EXPECT_TRUE(capture::HOOK_SEEN_INPUT.load());
}

}  // namespace
}  // namespace kelv::test
