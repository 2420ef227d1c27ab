// The page's rest and the close rules on a simulated clock and a fake main loop: when the page is
// asked to rest, what it rests through, what brings it back and what it finds then, how a crashed
// page is loaded again, and a close held back once during a capture. The same runs against the
// real window and web process in tests/e2e/page_rest*.test.mjs.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/bridge/lifecycle.h"
#include "app/page_rest.h"
#include "capture/session.h"
#include "kelv/config.h"
#include "support/fake_main_loop.h"
#include "support/recording_app.h"
#include "support/test_parts.h"

namespace kelv {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Calls = std::vector<std::string>;

constexpr auto kRestAfter = 2s;
constexpr const char* kSession = "s-1";

// The web view as the rest uses it: records what was done to it; the test answers the page's
// question.
class FakePageView final : public app::PageView {
 public:
  Calls calls;
  std::function<void(std::string)> pending_answer;

  void end_process() override { calls.push_back("end"); }
  void reload() override { calls.push_back("reload"); }
  void evaluate(const std::string&, std::function<void(std::string)> answer) override {
    calls.push_back("ask");
    pending_answer = std::move(answer);
  }
  void answer(const std::string& text) { std::exchange(pending_answer, nullptr)(text); }
};

class PageRestTest : public ::testing::Test {
 public:
  PageRestTest() { rest_.follow(view_); }

  app::PageRestHooks hooks() {
    return {
        .heartbeat = [this] { out_.push_back("heartbeat"); },
        .capture_session = [this] { return capturing_; },
        .notify = [this](const std::string& t,
                         const std::string& b) { out_.push_back("notify " + t + ": " + b); },
        .deliver = [this](const std::string& name,
                          const std::string& payload) { out_.push_back(name + " " + payload); },
        .release_memory = [this] { out_.push_back("release"); },
    };
  }

  // The window goes out of sight, the page is asked after the rest time and agrees.
  void go_to_rest(const json& answer = {{"sessionId", kSession}, {"record", {{"note", "n"}}}}) {
    rest_.window_seen(false);
    loop_.run_for(kRestAfter);
    ASSERT_TRUE(view_.pending_answer) << "the page was not asked";
    view_.answer(answer.dump());
    ASSERT_TRUE(rest_.resting());
    // What the rest did to the view was checked; later steps look at what follows.
    view_.calls.clear();
    out_.clear();
  }

  // Hands an event to the rest as the shell does; answers whether it went to the page.
  bool event(const std::string& name, const json& payload) {
    const bool through = rest_.pass(name, payload.dump());
    if (through) out_.push_back(name + " " + payload.dump());
    return through;
  }

  test::FakeClock clock_;
  test::FakeMainLoop loop_{clock_};
  std::optional<std::string> capturing_ = kSession;
  Calls out_;
  FakePageView view_;
  app::PageRest rest_{loop_, clock_, kRestAfter, hooks()};
};

TEST_F(PageRestTest, RestsOnceTheWindowIsOutOfSightForTheRestTimeAndTheCoreKeepsTheSessionAlive) {
  rest_.window_seen(false);
  loop_.run_for(kRestAfter - 1ms);
  EXPECT_EQ(view_.calls, Calls{}) << "asked before the time";
  loop_.run_for(1ms);
  ASSERT_EQ(view_.calls, Calls{"ask"});

  view_.answer(json{{"sessionId", kSession}}.dump());
  EXPECT_TRUE(rest_.resting());
  EXPECT_EQ(view_.calls, (Calls{"ask", "end"}));
  EXPECT_EQ(out_, Calls{"heartbeat"}) << "the page's last sign of life may be old";
  loop_.run_for(app::PageRest::kReleaseAfter);
  EXPECT_EQ(out_, (Calls{"heartbeat", "release"}));
  loop_.run_for(app::PageRest::kHeartbeat * 3 - app::PageRest::kReleaseAfter);
  EXPECT_EQ(out_, (Calls{"heartbeat", "release", "heartbeat", "heartbeat", "heartbeat"}));
  // The web process ends as asked: nothing is loaded for it.
  rest_.process_ended(app::PageEnd::asked);
  EXPECT_EQ(view_.calls, (Calls{"ask", "end"}));
}

TEST_F(PageRestTest, AWindowSeenAgainBeforeTheRestTimeIsNotAsked) {
  rest_.window_seen(false);
  loop_.run_for(kRestAfter - 1s);
  rest_.window_seen(true);
  loop_.run_for(kRestAfter * 10);
  EXPECT_EQ(view_.calls, Calls{});
  EXPECT_EQ(loop_.waiting(), 0u);
}

TEST_F(PageRestTest, APageThatCannotRestStaysAndIsAskedAgainLater) {
  const json fine = {{"sessionId", kSession}};
  const struct {
    const char* why;
    std::string answer;
    std::optional<std::string> capturing;
    // Something that happens between the question and its answer.
    std::function<void(app::PageRest&)> meanwhile;
  } cases[] = {
      {"no answer", "", kSession, nullptr},
      {"null", "null", kSession, nullptr},
      {"not JSON", "{", kSession, nullptr},
      {"no session named", json{{"record", 1}}.dump(), kSession, nullptr},
      {"another session", json{{"sessionId", "s-2"}}.dump(), kSession, nullptr},
      {"the core captures nothing", fine.dump(), std::nullopt, nullptr},
      {"the window came back", fine.dump(), kSession,
       [](app::PageRest& r) { r.window_seen(true), r.window_seen(false); }},
      {"an event reached the page", fine.dump(), kSession,
       [](app::PageRest& r) { r.pass("kelv:idle", R"({"minutes":5})"); }},
  };
  for (const auto& c : cases) {
    test::FakeClock clock;
    test::FakeMainLoop loop{clock};
    FakePageView view;
    std::optional<std::string> capturing = c.capturing;
    app::PageRestHooks hooks;
    hooks.capture_session = [&] { return capturing; };
    app::PageRest rest{loop, clock, kRestAfter, hooks};
    rest.follow(view);
    rest.window_seen(false);
    loop.run_for(kRestAfter);
    ASSERT_EQ(view.calls, Calls{"ask"}) << c.why;
    if (c.meanwhile) c.meanwhile(rest);
    view.answer(c.answer);
    EXPECT_FALSE(rest.resting()) << c.why;
    loop.run_for(kRestAfter);
    EXPECT_EQ(view.calls, (Calls{"ask", "ask"})) << c.why << ": asked again, never ended";
  }
}

TEST_F(PageRestTest, WhileRestingEventsAreDroppedCountedKeptOrHeldAndFollowInOrderOnceReady) {
  go_to_rest({{"sessionId", kSession}, {"shotNotice", true}, {"record", {{"note", "n"}}}});
  const json offline = {{"pending", 2}, {"online", false}, {"lastError", "network: refused"}};
  const json fine = {{"pending", 0}, {"online", true}, {"lastError", nullptr}};

  EXPECT_FALSE(event("kelv:tick", {{"elapsedSecs", 5}}));
  EXPECT_FALSE(event("kelv:shot-captured", {{"monitor", 0}}));
  EXPECT_FALSE(event("kelv:shot-captured", {{"monitor", 1}}));
  EXPECT_FALSE(event("kelv:sync-state", fine));
  EXPECT_FALSE(event("kelv:sync-state", fine));
  EXPECT_EQ(view_.calls, Calls{}) << "nothing of this wakes the page";
  EXPECT_EQ(out_, (Calls{"notify Kelvory: Screenshot taken", "notify Kelvory: Screenshot taken"}));
  out_.clear();

  // The connection turns into a problem: the page must tell the member.
  EXPECT_FALSE(event("kelv:sync-state", offline));
  EXPECT_EQ(view_.calls, Calls{"reload"});
  EXPECT_FALSE(rest_.resting());
  EXPECT_FALSE(event("kelv:idle", {{"minutes", 5}}));

  const json restored = rest_.restored();
  EXPECT_EQ(restored,
            (json{{"sessionId", kSession}, {"heldShots", 2}, {"record", {{"note", "n"}}}}));
  // Answered: what comes now waits behind the held events, ticks aside.
  EXPECT_FALSE(event("kelv:tick", {{"elapsedSecs", 9}}));
  EXPECT_FALSE(event("kelv:shot-captured", {{"monitor", 0}}));
  EXPECT_EQ(out_, Calls{});

  rest_.ready();
  EXPECT_EQ(out_, (Calls{"kelv:sync-state " + fine.dump(), "kelv:sync-state " + offline.dump(),
                         "kelv:idle " + json{{"minutes", 5}}.dump(),
                         "kelv:shot-captured " + json{{"monitor", 0}}.dump()}));
  out_.clear();
  EXPECT_TRUE(event("kelv:tick", {{"elapsedSecs", 10}})) << "awake again";
  // A second load of the page is not a return from rest: no record, no shots.
  EXPECT_EQ(rest_.restored(),
            (json{{"sessionId", kSession}, {"heldShots", 0}, {"record", nullptr}}));
}

TEST_F(PageRestTest, WhatBringsThePageBackAndWhenTheHeldEventsFollowWithoutItsWord) {
  const struct {
    const char* what;
    std::function<void(PageRestTest&)> wake;
    std::chrono::milliseconds after;
  } cases[] = {
      {"the window is seen", [](PageRestTest& t) { t.rest_.window_seen(true); }, 0ms},
      {"a tray action", [](PageRestTest& t) { t.event("tray:stop", nullptr); }, 0ms},
      {"a close question",
       [](PageRestTest& t) {
         t.event("app-closing", {{"capturing", true}});
       },
       0ms},
      {"hours of rest", nullptr, app::PageRest::kLongestRest},
  };
  for (const auto& c : cases) {
    go_to_rest();
    if (c.wake) c.wake(*this);
    if (c.after > 0ms) {
      loop_.run_for(c.after - 1ms);
      EXPECT_EQ(view_.calls, Calls{}) << c.what << ": loaded too early";
      loop_.run_for(1ms);
    }
    EXPECT_EQ(view_.calls, Calls{"reload"}) << c.what;
    // The page never says it is ready (signed out, or it failed to load).
    loop_.run_for(app::PageRest::kRestoreWait - 1ms);
    const size_t before = out_.size();
    loop_.run_for(1ms);
    EXPECT_FALSE(rest_.resting()) << c.what;
    EXPECT_TRUE(event("kelv:tick", {{"elapsedSecs", 1}})) << c.what << ": awake after the wait";
    EXPECT_GE(out_.size(), before + 1) << c.what;
    // Seen, the window goes out of sight again for the next case.
    rest_.window_seen(true);
    view_.calls.clear();
    out_.clear();
  }
}

TEST_F(PageRestTest, ACrashedPageIsLoadedAgainNoMoreOftenThanTheGap) {
  rest_.process_ended(app::PageEnd::unexpected);
  EXPECT_EQ(view_.calls, Calls{"reload"}) << "the first time at once";

  clock_.advance_secs(3);
  rest_.process_ended(app::PageEnd::over_memory_limit);
  loop_.run_for(app::PageRest::kReloadGap - 3s - 1ms);
  EXPECT_EQ(view_.calls, Calls{"reload"}) << "within the gap";
  loop_.run_for(1ms);
  EXPECT_EQ(view_.calls, (Calls{"reload", "reload"}));

  // An end asked for by nobody while resting waits for the page to be needed.
  go_to_rest();
  rest_.process_ended(app::PageEnd::unexpected);
  loop_.run_for(app::PageRest::kReloadGap * 2);
  EXPECT_EQ(view_.calls, Calls{});
  EXPECT_TRUE(rest_.resting());
}

TEST_F(PageRestTest, AGoneViewStopsEveryTimer) {
  go_to_rest();
  rest_.view_gone();
  EXPECT_EQ(loop_.waiting(), 0u);
  loop_.run_for(app::PageRest::kLongestRest * 2);
  EXPECT_EQ(view_.calls, Calls{});
  EXPECT_EQ(out_, Calls{});
}

// Forwards the core's events into the page's rest, as the shell does.
class ToRest final : public platform::EventSink {
 public:
  explicit ToRest(app::PageRest& rest) : rest_(rest) {}
  void emit(std::string_view name, const json& payload) override {
    rest_.pass(std::string(name), payload.dump());
  }

 private:
  app::PageRest& rest_;
};

TEST_F(PageRestTest, ACloseDuringACaptureIsHeldBackOnceAndBringsTheRestingPageBack) {
  test::TestParts parts;
  auto app = std::make_shared<test::RecordingApp>();
  app::Core core(app, parts.parts());
  bridge::CloseFlow close(*app, core);
  ToRest to_rest(rest_);
  app->also_to(&to_rest);
  const auto visible = []() -> std::optional<bool> { return true; };
  const auto unknown = []() -> std::optional<bool> { return std::nullopt; };
  const auto hidden = []() -> std::optional<bool> { return false; };

  EXPECT_FALSE(close.hold_back(visible)) << "no capture: the close proceeds";
  ASSERT_TRUE(core.begin_capture({.auth = {.backend = config::kDevEndpoint, .token = "tok"},
                                  .session_id = kSession,
                                  .screenshots_per_block = 2,
                                  .blur = false,
                                  .idle_minutes = 5,
                                  .base_elapsed_secs = std::nullopt}));
  EXPECT_FALSE(close.hold_back(hidden)) << "a hidden window closes";
  go_to_rest();

  EXPECT_TRUE(close.hold_back(unknown)) << "a window whose state is unknown counts as visible";
  EXPECT_TRUE(close.closing());
  EXPECT_EQ(view_.calls, Calls{"reload"}) << "the question needs the page";
  EXPECT_FALSE(close.hold_back(visible)) << "a second close while it asks lets the window go";
  EXPECT_EQ(app->events_named("app-closing").size(), 1u);
  rest_.restored();
  rest_.ready();
  EXPECT_EQ(out_, Calls{R"(app-closing {"capturing":true,"pending":0})"});

  close.cancel();
  EXPECT_FALSE(close.closing());
  EXPECT_TRUE(close.hold_back(visible)) << "after `cancel_close` the next close is asked again";
  app->also_to(nullptr);
  close.exit();
  EXPECT_FALSE(core.capture().active()) << "the exit ends the capture";
}

}  // namespace
}  // namespace kelv
