#include "app/bridge/dispatcher.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "app/bridge/lifecycle.h"
#include "bridge/fake_shell.h"
#include "capture/session.h"
#include "kelv/config.h"
#include "support/capture_probe.h"
#include "support/fake_clock.h"
#include "support/recording_app.h"
#include "support/test_parts.h"

namespace kelv {
namespace {

using nlohmann::json;

class DispatcherTest : public ::testing::Test {
 protected:
  // Dispatches and returns the single reply; asynchronous commands run inline.
  bridge::Reply call(const std::string& cmd, const json& args = json::object()) {
    std::optional<bridge::Reply> reply;
    int replies = 0;
    dispatcher_.dispatch(cmd, args, [&](bridge::Reply r) {
      reply = std::move(r);
      ++replies;
    });
    EXPECT_EQ(replies, 1) << cmd << " must answer exactly once";
    return reply.value_or(std::unexpected(std::string("no reply")));
  }

  json begin_args() const {
    return {{"token", "tok"},     {"backend", config::kDevEndpoint},
            {"sessionId", "s-1"}, {"screenshotsPerBlock", 2},
            {"blur", false},      {"idleMinutes", 5}};
  }

  test::TestParts parts_;
  test::FakeClock& clock_ = parts_.clock;
  std::shared_ptr<test::RecordingApp> app_ = std::make_shared<test::RecordingApp>();
  std::unique_ptr<app::Core> core_ = std::make_unique<app::Core>(app_, parts_.parts());
  test::FakeShell shell_;
  bridge::CloseFlow close_{*app_, *core_};
  bridge::Dispatcher dispatcher_{shell_, *core_, app_, [](std::function<void()> job) { job(); }};
};

TEST_F(DispatcherTest, RefusesArgumentsWithTheDecodersText) {
  const std::string bc = "invalid args `{}` for command `begin_capture`: ";
  auto with = [&](const char* key, json v) {
    json a = begin_args();
    a[key] = std::move(v);
    return a;
  };
  auto without = [&](const char* key) {
    json a = begin_args();
    a.erase(key);
    return a;
  };
  struct Case {
    std::string cmd;
    json args;
    std::string error;
  } cases[] = {
      {"begin_capture", json::object(),
       "invalid args `token` for command `begin_capture`: command begin_capture missing required "
       "key token"},
      {"begin_capture", without("blur"),
       "invalid args `blur` for command `begin_capture`: command begin_capture missing required "
       "key blur"},
      {"begin_capture", with("token", 5),
       "invalid args `token` for command `begin_capture`: invalid type: integer `5`, expected a "
       "string"},
      {"begin_capture", with("screenshotsPerBlock", -1),
       "invalid args `screenshotsPerBlock` for command `begin_capture`: invalid value: integer "
       "`-1`, expected u32"},
      {"begin_capture", with("screenshotsPerBlock", 4294967296LL),
       "invalid args `screenshotsPerBlock` for command `begin_capture`: invalid value: integer "
       "`4294967296`, expected u32"},
      {"begin_capture", with("idleMinutes", 1.5),
       "invalid args `idleMinutes` for command `begin_capture`: invalid type: floating point "
       "`1.5`, expected i64"},
      {"begin_capture", with("baseElapsedSecs", 2.5),
       "invalid args `baseElapsedSecs` for command `begin_capture`: invalid type: floating point "
       "`2.5`, expected i64 or null"},
      {"begin_capture", with("blur", "yes"),
       "invalid args `blur` for command `begin_capture`: invalid type: string \"yes\", expected a "
       "boolean"},
      // Several bad arguments: only the first in table order is reported.
      {"begin_capture", json{{"token", "t"}, {"backend", 1}, {"sessionId", 2}},
       "invalid args `backend` for command `begin_capture`: invalid type: integer `1`, expected a "
       "string"},
      {"keep_away_time", json::object(),
       "invalid args `secs` for command `keep_away_time`: command keep_away_time missing required "
       "key secs"},
      {"flush_now_async", json{{"token", "t"}},
       "invalid args `backend` for command `flush_now_async`: command flush_now_async missing "
       "required key backend"},
      {"notify_os", json{{"title", nullptr}, {"body", "b"}},
       "invalid args `title` for command `notify_os`: invalid type: null, expected a string"},
      {"set_tracking_indicator", json{{"active", 1}},
       "invalid args `active` for command `set_tracking_indicator`: invalid type: integer `1`, "
       "expected a boolean"},
      // A window side outside 1 to 16384 pixels is refused before the shell sees it, but only
      // once every argument has decoded.
      {"window.set_size", json{{"width", 0}, {"height", 720}}, "invalid window size"},
      {"window.set_size", json{{"width", 1120}, {"height", 16385}}, "invalid window size"},
      {"window.set_size", json{{"width", 0}, {"height", "720"}},
       "invalid args `height` for command `window.set_size`: invalid type: string \"720\", "
       "expected i64"},
      {"process.exit", json{{"code", 1.5}},
       "invalid args `code` for command `process.exit`: invalid type: floating point `1.5`, "
       "expected i64 or null"},
      {"Begin_Capture", begin_args(), "Command Begin_Capture not found"},
      {"no_such_thing", json::object(), "Command no_such_thing not found"},
      {"window.set_title", json{{"title", "x"}}, "Command window.set_title not allowed by ACL"},
      {"process.kill", json::object(), "Command process.kill not allowed by ACL"},
  };
  for (const auto& c : cases) {
    auto r = call(c.cmd, c.args);
    ASSERT_FALSE(r.has_value()) << c.cmd << " " << c.args.dump();
    EXPECT_EQ(r.error(), c.error) << c.args.dump();
  }
  EXPECT_FALSE(core_->capture().active()) << "a refused call must not start anything";
}

TEST_F(DispatcherTest, OptionalBaseElapsedAcceptsNullAndAbsence) {
  struct Case {
    std::optional<json> base;  // none: the key is absent
    int64_t elapsed;
  } cases[] = {
      {std::nullopt, 0}, {json(nullptr), 0}, {json(0), 0}, {json(-10), 0}, {json(3600), 3600}};
  for (const auto& c : cases) {
    // Each case starts afresh: beginning the running session again keeps its elapsed time.
    ASSERT_TRUE(call("end_capture").has_value());
    json a = begin_args();
    if (c.base) a["baseElapsedSecs"] = *c.base;
    ASSERT_TRUE(call("begin_capture", a).has_value()) << a.dump();
    EXPECT_EQ(call("get_elapsed").value(), json(c.elapsed)) << a.dump();
  }
}

TEST_F(DispatcherTest, BeginCaptureChecksInOrder) {
  struct Case {
    const char* key;
    json value;
    const char* error;
  } cases[] = {
      {"backend", std::string(config::kDevEndpoint) + "/", "backend not allowed"},
      {"backend", "HTTP://127.0.0.1:3099", "backend not allowed"},
      {"backend", "http://localhost:3099", "backend not allowed"},
      {"token", " \t\n", "missing token"},
      {"sessionId", "", "invalid session id"},
      {"sessionId", "../../etc", "invalid session id"},
      {"sessionId", std::string(129, 'a'), "invalid session id"},
  };
  for (const auto& c : cases) {
    json a = begin_args();
    a[c.key] = c.value;
    auto r = call("begin_capture", a);
    ASSERT_FALSE(r.has_value()) << c.value;
    EXPECT_EQ(r.error(), c.error);
    EXPECT_FALSE(core_->capture().active());
  }
  app_->set_has_data_dir(false);
  auto r = call("begin_capture", begin_args());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "no queue dir for this account");
}

TEST_F(DispatcherTest, ElapsedAndAwayTime) {
  EXPECT_EQ(call("get_elapsed").value(), json(0)) << "no capture answers 0";
  json a = begin_args();
  a["baseElapsedSecs"] = 3600;
  ASSERT_TRUE(call("begin_capture", a));
  EXPECT_EQ(call("get_elapsed").value(), json(3600));
  clock_.advance_secs(100);
  EXPECT_EQ(call("get_elapsed").value(), json(3700));

  struct Case {
    int64_t away_before, secs, away_after;
  } cases[] = {{300, 500, 0}, {300, 100, 200}, {300, 0, 300}, {300, -5, 300}, {0, 10, 0}};
  for (const auto& c : cases) {
    core_->capture().away().set_away_secs(c.away_before);
    ASSERT_TRUE(call("keep_away_time", {{"secs", c.secs}}));
    EXPECT_EQ(core_->capture().away().away_secs(), c.away_after)
        << c.away_before << " - " << c.secs;
  }
  core_->capture().away().set_away_secs(4000);
  EXPECT_EQ(call("get_elapsed").value(), json(0)) << "elapsed never goes below 0";
}

TEST_F(DispatcherTest, EndCaptureAnswersNullWithOrWithoutSession) {
  EXPECT_EQ(call("end_capture").value(), json(nullptr));
  ASSERT_TRUE(call("begin_capture", begin_args()));
  EXPECT_EQ(call("end_capture").value(), json(nullptr));
  EXPECT_FALSE(core_->capture().active());
  EXPECT_EQ(call("get_elapsed").value(), json(0));
}

TEST_F(DispatcherTest, EndCaptureRejectsWhenSomethingInsideThrows) {
  ASSERT_TRUE(call("begin_capture", begin_args()));
  clock_.advance_secs(30);
  // Sealing the last block reads the process list, which now throws.
  parts_.processes.broken = true;
  const auto r = call("end_capture");  // `call` checks that exactly one answer came
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "command failed: process list unreadable");

  // Once the part works again, ending seals the block and drops the session.
  parts_.processes.broken = false;
  EXPECT_EQ(call("end_capture").value(), json(nullptr));
  EXPECT_FALSE(core_->capture().live_elapsed_secs().has_value());
  EXPECT_EQ(core_->sync().queue_count(), 1u);
}

TEST_F(DispatcherTest, SimpleCommandsReachTheirOwners) {
  EXPECT_EQ(call("capture_health").value(), json(true));
  capture::EngineProbe(core_->capture()).input_hook_ok = false;
  EXPECT_EQ(call("capture_health").value(), json(false));

  EXPECT_EQ(call("notify_os", {{"title", "T"}, {"body", "B"}}).value(), json(nullptr));
  EXPECT_EQ(call("set_tracking_indicator", {{"active", true}}).value(), json(nullptr));
  EXPECT_EQ(call("window.set_size", {{"width", 1120}, {"height", 720}}).value(), json(nullptr));
  EXPECT_EQ(call("app.version").value(), json(config::kVersion));
  EXPECT_EQ(shell_.calls,
            (std::vector<std::string>{"notify T|B", "indicator on", "set_size 1120x720"}));

  EXPECT_EQ(call("cancel_close").value(), json(nullptr));
  EXPECT_EQ(shell_.calls.back(), "cancel close");

  shell_.has_window = false;
  EXPECT_EQ(call("window.show").error(), "window not found");
}

TEST_F(DispatcherTest, StartAtLoginSwitchesAndReportsTheShellsErrors) {
  EXPECT_EQ(call("get_start_at_login").value(), json(false));
  EXPECT_EQ(call("set_start_at_login", {{"enabled", true}}).value(), json(nullptr));
  EXPECT_EQ(call("get_start_at_login").value(), json(true));
  EXPECT_EQ(call("set_start_at_login", {{"enabled", false}}).value(), json(nullptr));
  EXPECT_EQ(call("get_start_at_login").value(), json(false));
  EXPECT_EQ(shell_.calls, (std::vector<std::string>{"start at login on", "start at login off"}));

  // The switch's value must be a boolean; nothing reaches the shell otherwise.
  EXPECT_FALSE(call("set_start_at_login", {{"enabled", "yes"}}));
  EXPECT_FALSE(call("set_start_at_login", json::object()));
  EXPECT_EQ(shell_.calls.size(), 2u);

  shell_.autostart_error = "could not write the entry";
  EXPECT_EQ(call("set_start_at_login", {{"enabled", true}}).error(), "could not write the entry");
  EXPECT_EQ(call("get_start_at_login").error(), "could not write the entry");
}

TEST_F(DispatcherTest, OpenerAcceptsOnlyWebAndMailLinks) {
  struct Case {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://example.org/x", true}, {"HTTP://example.org", true},
      {"mailto:a@b.example", true},    {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},  {"https:", false},
      {"ftp://example.org", false},    {"", false},
      {"/usr/bin/xterm", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bridge::url_openable(c.url), c.ok) << c.url;
    auto r = call("opener.open", {{"url", c.url}});
    EXPECT_EQ(r.has_value(), c.ok) << c.url;
  }
}

TEST_F(DispatcherTest, AsynchronousCommandThatThrowsStillAnswersWithAnError) {
  shell_.updater_throws = true;
  const struct {
    const char* cmd;
    const char* error;
  } cases[] = {
      {"updater.check", "command failed: manifest parser crashed"},
      {"updater.download_and_install", "command failed: installer crashed"},
  };
  for (const auto& c : cases) {
    const auto r = call(c.cmd);  // `call` checks that exactly one answer came
    ASSERT_FALSE(r.has_value()) << c.cmd;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST_F(DispatcherTest, CloseRequestsFollowTheCaptureAndTheDialog) {
  shell_.close_flow = &close_;
  auto visible = []() -> std::optional<bool> { return true; };
  auto hidden = []() -> std::optional<bool> { return false; };
  auto unknown = []() -> std::optional<bool> { return std::nullopt; };

  EXPECT_FALSE(close_.hold_back(visible)) << "no capture: the close proceeds";
  ASSERT_TRUE(call("begin_capture", begin_args()));
  EXPECT_FALSE(close_.hold_back(hidden)) << "a hidden window closes";
  app_->clear_events();

  EXPECT_TRUE(close_.hold_back(visible));
  auto closing = app_->events_named("app-closing");
  ASSERT_EQ(closing.size(), 1u);
  EXPECT_EQ(closing[0].payload.dump(), R"({"capturing":true,"pending":0})");
  EXPECT_FALSE(close_.hold_back(visible)) << "the second close goes through";
  EXPECT_EQ(app_->events_named("app-closing").size(), 1u);

  ASSERT_TRUE(call("cancel_close"));
  EXPECT_TRUE(close_.hold_back(unknown)) << "unknown visibility counts as visible";
}

}  // namespace
}  // namespace kelv
