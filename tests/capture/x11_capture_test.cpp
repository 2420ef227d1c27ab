// The capture engine with its real X11 parts on a test X server: input from xdotool through the
// RECORD hook into the session's seconds, the application in front credited by the tick, and
// screenshots of RandR monitors of which one cannot be read.
#include <gtest/gtest.h>

#include <thread>

#include "capture/input.h"
#include "platform/linux/x11_active_window.h"
#include "platform/linux/x11_input_hook.h"
#include "platform/linux/x11_screen.h"
#include "support/capture_engine.h"
#include "support/webp_check.h"
#include "support/x_windows.h"

namespace kelv::test {
namespace {

constexpr int64_t kT0 = 1741064767;

template <typename P>
bool eventually(P pred) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

class X11Capture : public CaptureEngineTest {
 protected:
  // The engine holds its platform parts by reference; a test that lends it a part made in the
  // test body ends the engine first, however the body ends.
  struct EngineEndsFirst {
    X11Capture& t;
    ~EngineEndsFirst() { t.engine_.reset(); }
  };

  Xvfb x_{1024, 768};
};

TEST_F(X11Capture, InputFromTheDesktopLandsInTheSessionsSeconds) {
  platform::linux_impl::X11InputHook hook(x_.display());
  parts_.input_hook = &hook;
  EngineEndsFirst ends_first{*this};
  engine_ = make_engine();
  std::thread listener([this] { engine().run_input_listener(1); });

  // Before the session: the hook's events only mark it as working.
  // Each try moves somewhere else: a move to where the pointer already is makes no event.
  int step = 0;
  ASSERT_TRUE(eventually([&] {
    const std::string pos = std::to_string(1 + (++step % 50));
    x_.run({"xdotool", "mousemove", pos, pos});
    return probe().hook_seen_input.load();
  }));
  // Lets a move from an earlier try that is still on its way arrive before the session starts.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  begin(5);

  ASSERT_EQ(x_.run({"xdotool", "key", "a"}).status, 0);
  ASSERT_TRUE(eventually(
      [&] { return with_capture([](capture::Capture& c) { return !c.keyboard_secs.empty(); }); }));
  clock().advance_secs(5);
  ASSERT_EQ(x_.run({"xdotool", "mousemove", "200", "100", "click", "5"}).status, 0);
  ASSERT_TRUE(eventually(
      [&] { return with_capture([](capture::Capture& c) { return !c.mouse_secs.empty(); }); }));

  hook.stop();
  listener.join();
  EXPECT_EQ(with_capture([](capture::Capture& c) { return c.keyboard_secs; }),
            (std::set<int64_t>{kT0}));
  EXPECT_EQ(with_capture([](capture::Capture& c) { return c.mouse_secs; }),
            (std::set<int64_t>{kT0 + 5}));
  EXPECT_EQ(probe().last_input.load(), kT0 + 5);
  // The hook stopping is reported once.
  EXPECT_EQ(app_->events_named("kelv:capture-health").size(), 1u);
}

TEST_F(X11Capture, TheTickCreditsTheApplicationInFront) {
  platform::linux_impl::X11ActiveWindow lookup(x_.display());
  parts_.active_window = &lookup;
  EngineEndsFirst ends_first{*this};
  engine_ = make_engine();
  XWindows w(x_.display());
  const std::string mail_title = "Inbox", mail_class = std::string("mail\0Thunderbird\0", 18);
  const std::string term_title = "  build log  ", term_class = std::string("\0\0", 2);
  const auto mail = w.create(0, 0, 100, 100, 0, &mail_title, &mail_class);
  const auto term = w.create(0, 0, 100, 100, 0, &term_title, &term_class);

  begin(5);
  probe().hook_seen_input = true;
  w.set_active(mail);
  engine().on_input(true);
  ticks(2);
  w.set_active(term);
  engine().on_input(false);
  ticks(1);
  ticks(5);  // no input for a while: nothing more is credited
  EXPECT_EQ(with_capture([](capture::Capture& c) { return c.app_usage; }),
            (std::map<std::string, int64_t>{{"Thunderbird", 2}, {"build log", 2}}));
}

// Any X client can name its window with 64 KiB; the name credited is cut where the service's
// limit allows, between two characters.
TEST_F(X11Capture, AWindowsLongTitleIsCreditedCutToTheServicesLimit) {
  platform::linux_impl::X11ActiveWindow lookup(x_.display());
  parts_.active_window = &lookup;
  EngineEndsFirst ends_first{*this};
  engine_ = make_engine();
  XWindows w(x_.display());
  std::string title;
  while (title.size() + 3 <= 65536) title += "\xE2\x82\xAC";  // the euro sign, 3 bytes
  const std::string blank_class = std::string("\0\0", 2);
  w.set_active(w.create(0, 0, 100, 100, 0, &title, &blank_class));

  begin(5);
  probe().hook_seen_input = true;
  engine().on_input(true);
  ticks(2);
  const auto usage = with_capture([](capture::Capture& c) { return c.app_usage; });
  ASSERT_EQ(usage.size(), 1u);
  EXPECT_EQ(usage.begin()->first, title.substr(0, 510)) << "170 whole characters";
  EXPECT_EQ(usage.begin()->second, 2);
}

TEST_F(X11Capture, ScreenshotsOfRandrMonitorsOneOfWhichFails) {
  // "Off" reaches beyond the screen, so the server cannot read it.
  ASSERT_EQ(x_.run({"xrandr", "--setmonitor", "Off", "300/80x300/80+900+600", "none"}).status, 0);
  ASSERT_EQ(x_.run({"xrandr", "--setmonitor", "Left", "512/130x768/200+0+0", "none"}).status, 0);
  ASSERT_EQ(x_.run({"xrandr", "--setmonitor", "Right", "512/130x768/200+512+0", "none"}).status, 0);
  XWindows w(x_.display());
  w.create(0, 0, 512, 768, 0x336699, nullptr, nullptr);

  platform::linux_impl::X11ScreenCapture screens(x_.display());
  parts_.screen_capture = &screens;
  EngineEndsFirst ends_first{*this};
  engine_ = make_engine();
  begin(5, 1);
  engine().take_screenshots({10});

  auto shots = with_capture([](capture::Capture& c) {
    std::vector<std::pair<uint32_t, std::string>> out;
    for (auto& s : c.pending_shots) out.emplace_back(s.monitor_index, s.bytes);
    return out;
  });
  // The output's own monitor, the whole screen, comes last in the server's list.
  ASSERT_EQ(shots.size(), 3u);
  EXPECT_EQ(shots[0].first, 1u);
  EXPECT_EQ(shots[1].first, 2u);
  EXPECT_EQ(shots[2].first, 3u);
  EXPECT_EQ(dwebp_size(shots[0].second), std::make_pair(512, 768));
  EXPECT_EQ(dwebp_size(shots[1].second), std::make_pair(512, 768));
  EXPECT_EQ(dwebp_size(shots[2].second), std::make_pair(1024, 768));
  auto captured = app_->events_named("kelv:shot-captured");
  ASSERT_EQ(captured.size(), 3u);
  EXPECT_EQ(captured[0].payload.at("monitorIndex"), 1);
  EXPECT_TRUE(app_->events_named("kelv:capture-health").empty());
}

}  // namespace
}  // namespace kelv::test
