// The application core with its threads running: at exit it stops the capture threads, seals a
// running session's last block into the queue, and stops the sync loop, joining each thread.
#include "app/core/core.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "kelv/config.h"
#include "support/recording_app.h"
#include "support/test_parts.h"

namespace kelv {
namespace {

TEST(CoreLifecycle, ShutdownEndsTheCaptureThenJoinsEveryThread) {
  test::TestParts parts;
  auto app = std::make_shared<test::RecordingApp>();
  // The real clock: the threads sleep for real, and a stop must cut their sleeps short (the
  // listener's retry delay, the ticker's second, the sync loop's five seconds).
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
  app::Core core(app, p);
  core.start();
  capture::BeginArgs a{
      {.backend = config::kDevEndpoint, .token = "tok-core"}, "core-1", 0, false, 5, std::nullopt};
  ASSERT_TRUE(core.begin_capture(a).has_value());
  EXPECT_TRUE(core.capture().active());
  // The fake hook fails at once, so the listener is soon in its retry sleep.
  for (int i = 0; i < 2000 && parts.hook.runs() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_GE(parts.hook.runs(), 1) << "the listener runs the hook";

  core.shutdown();
  EXPECT_FALSE(core.capture().active());
  EXPECT_FALSE(core.capture().live_elapsed_secs().has_value()) << "the session was ended";
  EXPECT_EQ(core.sync().queue_count(), 1u) << "its last block waits in the queue";
  core.shutdown();  // a second exit request changes nothing
  EXPECT_EQ(core.sync().queue_count(), 1u);
}

TEST(CoreLifecycle, StartArgumentsAreCheckedBeforeTheAccountChanges) {
  test::TestParts parts;
  auto app = std::make_shared<test::RecordingApp>();
  app::Core core(app, parts.parts());
  ASSERT_TRUE(core.sync()
                  .set_sync_auth({.backend = config::kDevEndpoint, .token = "tok-before"})
                  .has_value());
  const auto scope = core.sync().current_scope();
  const struct {
    capture::BeginArgs args;
    const char* error;
  } cases[] = {
      {{{.backend = "https://elsewhere.example", .token = "tok"}, "s", 0, false, 5, {}},
       "backend not allowed"},
      {{{.backend = config::kDevEndpoint, .token = " \t"}, "s", 0, false, 5, {}}, "missing token"},
      {{{.backend = config::kDevEndpoint, .token = "tok"}, "../s", 0, false, 5, {}},
       "invalid session id"},
  };
  for (const auto& c : cases) {
    const auto r = core.begin_capture(c.args);
    ASSERT_FALSE(r.has_value()) << c.error;
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(core.sync().current_scope(), scope) << c.error;
    EXPECT_FALSE(core.capture().active());
  }
}

}  // namespace
}  // namespace kelv
