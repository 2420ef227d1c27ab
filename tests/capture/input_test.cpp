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
  engine().on_input(false);
  EXPECT_TRUE(probe().hook_seen_input.load());
  EXPECT_TRUE(app_->events().empty());

  probe().input_hook_ok = false;
  engine().on_input(false);
  engine().on_input(true);
  auto health = app_->events_named("kelv:capture-health");
  ASSERT_EQ(health.size(), 1u);
  EXPECT_EQ(health[0].payload, (nlohmann::json{{"inputHook", true}}));
  EXPECT_TRUE(engine().input_hook_ok());
}

TEST_F(InputMonitor, EachSecondIsRecordedOncePerKind) {
  begin();
  clock().advance_ns(100000000);  // 0.1 s into the second
  engine().on_input(true);        // key press
  engine().on_input(true);        // its release, same second
  clock().advance_secs(1);
  engine().on_input(true);
  for (int i = 0; i < 300; ++i) engine().on_input(false);
  clock().advance_secs(3);
  engine().on_input(false);
  EXPECT_EQ(with_capture([](capture::Capture& c) { return c.keyboard_secs; }),
            (std::set<int64_t>{kT0, kT0 + 1}));
  EXPECT_EQ(with_capture([](capture::Capture& c) { return c.mouse_secs; }),
            (std::set<int64_t>{kT0 + 1, kT0 + 4}));
  EXPECT_EQ(probe().last_input.load(), kT0 + 4);
}

TEST_F(InputMonitor, EventsWithoutASessionOnlyTouchTheHookFlags) {
  probe().input_hook_ok = false;
  probe().idle_notified = true;
  probe().last_input = kT0 - 1000;
  engine().on_input(true);
  EXPECT_TRUE(probe().hook_seen_input.load());
  EXPECT_TRUE(engine().input_hook_ok());
  EXPECT_EQ(probe().last_input.load(), kT0 - 1000);
  EXPECT_TRUE(probe().idle_notified.load());
  EXPECT_EQ(engine().away().away_secs(), 0);
  EXPECT_TRUE(app_->events_named("kelv:idle-ended").empty());
}

// Emission order: the away span is closed before the event's second is recorded.
// Looks into the session at the moment "kelv:idle-ended" goes out.
class OrderChecking final : public platform::EventSink {
 public:
  explicit OrderChecking(capture::Engine& e) : engine(e) {}
  void emit(std::string_view name, const nlohmann::json&) override {
    if (name != "kelv:idle-ended") return;
    auto locked = capture::EngineProbe(engine).capture();
    keyboard_secs_at_idle_end = locked->keyboard_secs.size();
    ++idle_ended;
  }
  capture::Engine& engine;
  size_t keyboard_secs_at_idle_end = 99;
  int idle_ended = 0;
};

TEST_F(InputMonitor, InputDuringAnAnnouncedSpanEndsItBeforeTheSecondIsRecorded) {
  begin(5);
  probe().hook_seen_input = true;
  ticks(320);
  ASSERT_EQ(app_->events_named("kelv:idle").size(), 1u);
  OrderChecking order(engine());
  app_->also_to(&order);
  engine().on_input(true);
  app_->also_to(nullptr);
  EXPECT_EQ(order.idle_ended, 1);
  EXPECT_EQ(order.keyboard_secs_at_idle_end, 0u);
  EXPECT_EQ(with_capture([](capture::Capture& c) { return c.keyboard_secs.size(); }), 1u);
  EXPECT_EQ(engine().away().away_secs(), 320);
}

TEST(ListenerRetryDelay, DoublesFromOneSecondUpToSixty) {
  const int64_t expected[] = {1, 2, 4, 8, 16, 32, 60, 60, 60};
  for (int i = 0; i < 9; ++i)
    EXPECT_EQ(capture::listener_retry_delay(i + 1).count(), expected[i]) << "failure " << i + 1;
}

class InputListener : public ::testing::Test {
 protected:
  SleepRecordingClock clock_;
  TestParts parts_;
  std::shared_ptr<RecordingApp> app_ = std::make_shared<RecordingApp>();
  RecordingSink sink_{clock_};
  capture::Engine engine_{capture::Deps{clock_, *app_, parts_.hook, parts_.screens, parts_.window,
                                        nullptr, parts_.runner, *parts_.images, sink_}};
  capture::Engine& engine() { return engine_; }
  capture::EngineProbe probe() { return capture::EngineProbe(engine_); }
  std::vector<nlohmann::json> health() const {
    std::vector<nlohmann::json> out;
    for (auto& e : app_->events_named("kelv:capture-health")) out.push_back(e.payload);
    return out;
  }
};

TEST_F(InputListener, HookThatFailsAtOnceReportsOnceAndBacksOffWithoutSpinning) {
  // The real X11 hook without a display behaves like this fake: it fails at once, every time.
  engine().run_input_listener(10);
  EXPECT_EQ(parts_.hook.runs(), 10);
  EXPECT_EQ(clock_.sleeps(), (std::vector<int64_t>{1, 2, 4, 8, 16, 32, 60, 60, 60, 60}));
  EXPECT_EQ(health(), (std::vector<nlohmann::json>{{{"inputHook", false}}}));
  EXPECT_FALSE(engine().input_hook_ok());
}

TEST_F(InputListener, HookThatWorksAndStopsReportsEachChangeAndNeverResetsTheDelay) {
  parts_.hook.script({
      {{true, false, false}, "connection lost"},  // works, then stops
      {{}, "cannot open the display"},            // fails at once
      {{false}, "connection lost"},               // comes back, stops again
      {{}, "throw"},                              // a fault inside the hook is caught
  });
  engine().run_input_listener(4);
  EXPECT_EQ(health(), (std::vector<nlohmann::json>{
                          {{"inputHook", false}}, {{"inputHook", true}}, {{"inputHook", false}}}));
  EXPECT_EQ(clock_.sleeps(), (std::vector<int64_t>{1, 2, 4, 8}));
  EXPECT_TRUE(probe().hook_seen_input.load());
}

}  // namespace
}  // namespace kelv::test
