// Tracking on a Wayland desktop: screenshots through the desktop portal (and GNOME Shell when no
// portal is there), and activity from the desktop's idle time. The portal and the idle monitor are
// stand-ins on a private session bus, reached over the real kept GDBus connection.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <optional>

#include "capture/shots.h"
#include "platform/linux/gio_desktop_bus.h"
#include "platform/linux/png_decoder.h"
#include "platform/linux/portal_screenshot.h"
#include "support/bus_stand_ins.h"
#include "support/capture_engine.h"
#include "support/portal_stand_in.h"
#include "support/webp_check.h"

namespace kelv::test {
namespace {
using Mode = PortalStandIn::Mode;

TEST(PortalRequestPath, FromTheUniqueNameAndToken) {
  EXPECT_EQ(platform::linux_impl::portal_request_path(":1.42", "kelvory7_1"),
            "/org/freedesktop/portal/desktop/request/1_42/kelvory7_1");
}

// A capture engine on a Wayland session whose desktop services live on a private bus.
class WaylandDesktop : public CaptureEngineTest {
 protected:
  PrivateBus bus_;
  ScopedEnv bus_env_{"DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str()};
  TempDir pictures_;
  platform::linux_impl::PngDecoder decoder_;
  platform::linux_impl::GioDesktopBus desktop_bus_;
  std::optional<platform::linux_impl::PortalScreenshot> portal_;

  void SetUp() override {
    CaptureEngineTest::SetUp();
    use_portal(std::chrono::seconds(10));
  }
  void use_portal(std::chrono::milliseconds limit) {
    engine_.reset();
    portal_.emplace(desktop_bus_, limit);
    parts_.images = &decoder_;
    parts_.desktop_bus = &desktop_bus_;
    parts_.portal = &*portal_;
    parts_.desktop = platform::DesktopKind::GnomeWayland;
    engine_ = make_engine();
  }

  std::vector<nlohmann::json> shot_health() const {
    std::vector<nlohmann::json> out;
    for (auto& h : health())
      if (h.contains("screenshots")) out.push_back(h);
    return out;
  }
  void shoot() {
    engine().take_screenshots(
        {with_capture([](capture::Capture& c) { return c.planned_shots.at(0); })});
  }
  static nlohmann::json failed(const std::string& reason) {
    return {{"screenshots", false}, {"screenshotsReason", reason}};
  }
};

TEST_F(WaylandDesktop, ThePortalsImageIsKeptAsMonitorZeroAndItsFileDeleted) {
  PortalStandIn portal(Mode::AnswersWithPng, pictures_.path());
  BusStandIns services(bus_.address(), {portal.service()});
  begin(5, 1);
  shoot();

  const auto shots = pending();
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_EQ(shots[0].monitor_index, 0u);
  EXPECT_EQ(dwebp_size(shots[0].bytes), std::make_pair(97, 61));
  EXPECT_EQ(app_->events_named("kelv:shot-captured").size(), 1u);
  EXPECT_TRUE(shot_health().empty());
  // The file the portal wrote among the member's pictures is gone.
  ASSERT_EQ(portal.written().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(portal.written()[0]));
  // Asked without a dialog, with a token of its own; neither the X server nor GNOME Shell.
  const auto asked = portal.requests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_NE(asked[0].find("'interactive': <false>"), std::string::npos) << asked[0];
  EXPECT_NE(asked[0].find("'handle_token': <'kelvory"), std::string::npos) << asked[0];
  EXPECT_EQ(parts_.screens.lists(), 0);
  EXPECT_EQ(parts_.runner.call_count(), 0u);

  // A second request is a new one, answered the same way.
  shoot();
  EXPECT_EQ(pending().size(), 2u);
  EXPECT_EQ(portal.requests().size(), 2u);
}

TEST_F(WaylandDesktop, RefusalsAndMissingPortalGiveTheirReasons) {
  const std::string permission =
      "Screenshots need your permission: allow Kelvory in the desktop's privacy settings. Time "
      "and activity still record.";
  EXPECT_EQ(permission, capture::kReasonNeedsPermission);
  struct Case {
    const char* name;
    std::optional<Mode> portal;  // none: no portal on the bus
    const char* route;
    std::string reason;
  };
  const Case cases[] = {
      {"the member cancels", Mode::Cancels, nullptr, permission},
      {"the privacy settings refuse", Mode::Refuses, nullptr, permission},
      {"refused when the portal is the chosen route", Mode::Refuses, "portal", permission},
      {"no portal, and the portal is the chosen route", std::nullopt, "portal",
       capture::kReasonDesktopSilent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    parts_.screenshot_setting = c.route;
    renew();
    PortalStandIn portal(c.portal.value_or(Mode::Refuses), pictures_.path());
    std::optional<BusStandIns> services;
    if (c.portal) services.emplace(bus_.address(), std::vector<StandIn>{portal.service()});
    begin(5, 1);
    shoot();
    EXPECT_TRUE(pending().empty());
    EXPECT_EQ(shot_health(), std::vector<nlohmann::json>{failed(c.reason)});
    // GNOME Shell is not asked once a portal has answered, nor when the portal was chosen.
    EXPECT_EQ(parts_.runner.call_count(), 0u);
  }
}

TEST_F(WaylandDesktop, WithoutAPortalGnomeShellIsAsked) {
  TempDir runtime;
  ::chmod(runtime.path().c_str(), 0700);
  parts_.runtime_dir = runtime.path();
  renew();
  const auto frame = runtime.path() / "kelvory-frame.png";
  parts_.runner.answer(FakeCommandRunner::kShellShot, 0, "(true, '')\n",
                       [frame](const std::vector<std::string>&) { write_png(frame, 40, 30); });
  begin(5, 1);
  shoot();
  const auto shots = pending();
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_EQ(dwebp_size(shots[0].bytes), std::make_pair(40, 30));
  EXPECT_EQ(parts_.runner.call_count(), 1u);
  EXPECT_FALSE(std::filesystem::exists(frame));
}

TEST_F(WaylandDesktop, AnAnswerNamingNoFileOfOursIsNeitherReadNorDeleted) {
  // Someone else's picture, reached through a link among the member's pictures.
  TempDir elsewhere;
  const auto target = elsewhere.path() / "kept.png";
  ASSERT_TRUE(write_png(target, 8, 8));
  const auto link = pictures_.path() / "Screenshot.png";
  std::filesystem::create_symlink(target, link);
  gchar* link_uri = g_filename_to_uri(link.c_str(), nullptr, nullptr);
  gchar* dir_uri = g_filename_to_uri(pictures_.path().c_str(), nullptr, nullptr);
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"a link", link_uri},
      {"a directory", dir_uri},
      {"a file on another machine", "file://example.test/tmp/x.png"},
      {"not a file address", "https://example.test/x.png"},
      {"no address at all", ""},
  };
  g_free(link_uri);
  g_free(dir_uri);
  for (const auto& [name, uri] : cases) {
    SCOPED_TRACE(name);
    renew();
    PortalStandIn portal(Mode::NamesAFile, pictures_.path());
    portal.named_uri = uri;
    BusStandIns services(bus_.address(), {portal.service()});
    begin(5, 1);
    shoot();
    EXPECT_TRUE(pending().empty());
    EXPECT_EQ(shot_health(), std::vector<nlohmann::json>{failed(capture::kReasonUnreadableFrame)});
    EXPECT_TRUE(std::filesystem::exists(target));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
  }
}

TEST_F(WaylandDesktop, APortalThatNeverAnswersEndsTheRequestAndTheTickGoesOn) {
  PortalStandIn portal(Mode::NeverAnswers, pictures_.path());
  BusStandIns services(bus_.address(), {portal.service()});
  begin(5, 1);
  shoot();  // waits out the ten-second limit of the request
  EXPECT_TRUE(pending().empty());
  EXPECT_EQ(shot_health(), std::vector<nlohmann::json>{failed(capture::kReasonDesktopSilent)});
  EXPECT_EQ(portal.requests().size(), 1u);
  // The ticker carries on with the session.
  app_->clear_events();
  ticks(1);
  EXPECT_EQ(app_->events_named("kelv:tick").size(), 1u);
}

TEST_F(WaylandDesktop, AnAnswerFromAnyoneButThePortalIsIgnored) {
  use_portal(std::chrono::seconds(2));
  // Another program on the bus answers the request before the portal does, naming a picture of
  // its own choosing.
  const auto planted = pictures_.path() / "planted.png";
  ASSERT_TRUE(write_png(planted, 8, 8));
  GDBusConnection* impostor = g_dbus_connection_new_for_address_sync(
      bus_.address().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  ASSERT_NE(impostor, nullptr);
  PortalStandIn portal(Mode::NeverAnswers, pictures_.path());
  portal.on_request = [&](const std::string& sender, const std::string& path) {
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    gchar* uri = g_filename_to_uri(planted.c_str(), nullptr, nullptr);
    g_variant_builder_add(&results, "{sv}", "uri", g_variant_new_string(uri));
    g_free(uri);
    g_dbus_connection_emit_signal(impostor, sender.c_str(), path.c_str(),
                                  "org.freedesktop.portal.Request", "Response",
                                  g_variant_new("(ua{sv})", 0u, &results), nullptr);
    g_dbus_connection_flush_sync(impostor, nullptr, nullptr);
  };
  {
    BusStandIns services(bus_.address(), {portal.service()});
    begin(5, 1);
    shoot();
  }
  g_object_unref(impostor);
  EXPECT_TRUE(pending().empty());
  EXPECT_EQ(shot_health(), std::vector<nlohmann::json>{failed(capture::kReasonDesktopSilent)});
  EXPECT_TRUE(std::filesystem::exists(planted));
}

// ---- Activity from the desktop's idle time --------------------------------------------------

const char* kMutterXml = R"(<node><interface name="org.gnome.Mutter.IdleMonitor">
  <method name="GetIdletime"><arg type="t" direction="out"/></method></interface></node>)";
const char* kScreenSaverXml = R"(<node><interface name="org.freedesktop.ScreenSaver">
  <method name="GetSessionIdleTime"><arg type="u" direction="out"/></method></interface></node>)";

// An idle monitor whose idle time the test steers.
StandIn steered_mutter(std::atomic<guint64>& idle_ms) {
  return {"org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core", kMutterXml,
          [&idle_ms](const std::string&, GVariant*, std::string&) {
            return g_variant_new("(t)", idle_ms.load());
          }};
}

class WaylandActivity : public WaylandDesktop {
 protected:
  std::atomic<guint64> idle_ms_{600000};

  int64_t block_start() {
    return with_capture([](capture::Capture& c) { return c.block_start_ns / 1000000000; });
  }
  std::set<int64_t> probe_secs() {
    return with_capture([](capture::Capture& c) { return c.probe_active_secs; });
  }
};

TEST_F(WaylandActivity, ASecondIsActiveWhenTheIdleTimeWasResetWithinIt) {
  BusStandIns services(bus_.address(), {steered_mutter(idle_ms_)});
  begin();
  const int64_t t0 = block_start();
  struct Step {
    int64_t advance_secs;           // time since the last tick
    guint64 idle_ms;                // what the idle monitor answers at the tick
    std::optional<int64_t> active;  // the second recorded as active, after the block start
  };
  const Step steps[] = {
      {1, 5000, std::nullopt},  // idle since before the session
      {1, 300, 1},              // reset 300 ms before the tick at 2 s: within second 1
      {1, 1000, std::nullopt},  // the same reset, seen again a second later
      {1, 999, 3},              // reset 1 ms into second 3
      {1, 0, 5},                // input at the tick itself
      {1, 1999, std::nullopt},  // the reset of second 4 was already counted at 5
      {3, 2500, 6},             // a tick 3 s late still sees the reset 2.5 s before it
      {1, 60000, std::nullopt},
  };
  std::set<int64_t> expected;
  int64_t at = 0;
  for (const auto& s : steps) {
    at += s.advance_secs;
    SCOPED_TRACE("tick at " + std::to_string(at) + " s");
    idle_ms_ = s.idle_ms;
    clock().advance_secs(s.advance_secs);
    engine().tick();
    if (s.active) expected.insert(t0 + *s.active);
    EXPECT_EQ(probe_secs(), expected);
  }
  // Keyboard and pointer seconds stay the input hook's own.
  with_capture([](capture::Capture& c) {
    EXPECT_TRUE(c.keyboard_secs.empty());
    EXPECT_TRUE(c.mouse_secs.empty());
    return 0;
  });
  // The page hears once that the idle monitor measures activity.
  const std::vector<nlohmann::json> told = {{{"activitySource", "mutter"}}};
  EXPECT_EQ(health(), told);
}

TEST_F(WaylandActivity, InputFromBeforeTheSessionIsNotItsActivity) {
  BusStandIns services(bus_.address(), {steered_mutter(idle_ms_)});
  begin();
  ticks(3);
  // A minute later a new session starts; the member last typed 50 s ago, before it began.
  clock().advance_secs(60);
  begin(5, 0, "s2");
  idle_ms_ = 50000;
  ticks(1);
  EXPECT_TRUE(probe_secs().empty());
  EXPECT_TRUE(app_->events_named("kelv:idle-ended").empty());
  idle_ms_ = 200;
  ticks(1);
  EXPECT_EQ(probe_secs(), std::set<int64_t>{block_start() + 1});
}

TEST_F(WaylandActivity, InputTheHookAlsoSawCountsOnce) {
  BusStandIns services(bus_.address(), {steered_mutter(idle_ms_)});
  // The same member input seen by the idle monitor alone, and also by the X11 hook (an XWayland
  // window): the block's activity is the same.
  std::vector<double> activity;
  for (bool hook_sees_it : {false, true}) {
    SCOPED_TRACE(hook_sees_it ? "with the hook" : "idle monitor only");
    renew();
    begin();
    for (int i = 0; i < 20; ++i) {
      clock().advance_secs(1);
      const bool typing = i % 4 == 0;
      if (typing && hook_sees_it) engine().on_input(true);
      idle_ms_ = typing ? 0 : 60000;
      engine().tick();
    }
    engine().finalize_block(false);
    const auto blocks = sink_.blocks();
    ASSERT_EQ(blocks.size(), 1u);
    activity.push_back(blocks[0].payload.activity_pct);
    EXPECT_EQ(blocks[0].payload.keyboard_pct > 0, hook_sees_it);
  }
  EXPECT_GT(activity[0], 0);
  EXPECT_EQ(activity[0], activity[1]);
}

TEST_F(WaylandActivity, AwayTimeEndsAtTheSecondOfTheInput) {
  BusStandIns services(bus_.address(), {steered_mutter(idle_ms_)});
  begin(/*idle_minutes=*/1);
  const int64_t t0 = block_start();
  ticks(90);
  ASSERT_EQ(app_->events_named("kelv:idle").size(), 1u);
  idle_ms_ = 400;  // back at the keyboard 400 ms before the next tick
  ticks(1);
  const auto ended = app_->events_named("kelv:idle-ended");
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].payload["toISO"], capture::iso_of_second(t0 + 90, 0));
  EXPECT_EQ(ended[0].payload["deductedSecs"], 90);
}

TEST_F(WaylandActivity, TheApplicationInFrontIsNotRecorded) {
  BusStandIns services(bus_.address(), {steered_mutter(idle_ms_)});
  parts_.window.set(platform::WindowInfo{"an XWayland window", "Terminal"});
  begin();
  idle_ms_ = 0;
  ticks(5);
  with_capture([](capture::Capture& c) {
    EXPECT_TRUE(c.app_usage.empty());
    return 0;
  });
  EXPECT_EQ(parts_.window.lookups(), 0);
}

TEST_F(WaylandActivity, ThePageHearsWhichSourceMeasuresActivity) {
  struct Case {
    const char* name;
    bool mutter, screensaver;
    std::vector<nlohmann::json> events;
  };
  const Case cases[] = {
      {"GNOME's idle monitor", true, true, {{{"activitySource", "mutter"}}}},
      {"KDE's screensaver interface", false, true, {{{"activitySource", "screensaver"}}}},
      // Nothing answers: the input hook stays the source, as the page assumes.
      {"neither", false, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    renew();
    std::vector<StandIn> services;
    if (c.mutter) services.push_back(steered_mutter(idle_ms_));
    if (c.screensaver)
      services.push_back(
          {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", kScreenSaverXml,
           [](const std::string&, GVariant*, std::string&) { return g_variant_new("(u)", 0u); }});
    std::optional<BusStandIns> on_bus;
    if (!services.empty()) on_bus.emplace(bus_.address(), services);
    begin();
    ticks(3);
    EXPECT_EQ(health(), c.events);
    // A new session (the page may have reloaded) is told again.
    begin();
    ticks(3);
    EXPECT_EQ(health(), c.events);
  }
}

}  // namespace
}  // namespace kelv::test
