// The desktop idle probe: parsing gdbus answers, the cache with its extrapolation, the order of
// the two desktop interfaces, and both routes to the bus (the kept in-process connection and the
// real gdbus tool) against stand-in services on a private bus.
#include "capture/os_idle.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/linux/command_runner.h"
#include "platform/linux/gio_desktop_bus.h"
#include "support/bus_stand_ins.h"
#include "support/capture_fakes.h"
#include "support/child_process.h"
#include "support/fake_clock.h"

namespace kelv::test {
namespace {

TEST(ParseGdbusNumber, Table) {
  struct Case {
    const char* text;
    std::optional<uint64_t> value;
  };
  const Case cases[] = {
      {"(uint64 1234,)\n", 1234},
      {"(uint32 15,)", 15},
      {"42", 42},
      {"(@t 0,)", 0},
      {"(uint64 18446744073709551615,)", 18446744073709551615ull},
      {"(uint64 18446744073709551616,)", std::nullopt},  // overflow
      {"(uint64 1234567890123456789012345,)", std::nullopt},
      {"(uint64 abc,)", std::nullopt},  // the only digits follow a letter
      {"int32 uint64", std::nullopt},
      {"", std::nullopt},
      {"x1 y2 -7", 7},  // a run after a non-letter qualifies
      {"\xff"
       "12",
       12},
  };
  for (const auto& c : cases)
    EXPECT_EQ(os_idle::parse_gdbus_number(c.text), c.value) << "text: " << c.text;
}

// A probe built from a simulated clock and a scripted `gdbus` runner (no kept connection).
class IdleProbe : public ::testing::Test {
 protected:
  FakeClock clock_;
  FakeCommandRunner runner_;
  os_idle::IdleProbe probe_{clock_, nullptr, runner_};
};

TEST_F(IdleProbe, CallsGdbusWithTheExactArguments) {
  runner_.answer(FakeCommandRunner::kMutter, 0, "(uint64 7,)\n");
  EXPECT_EQ(probe_.call("org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
                        "org.gnome.Mutter.IdleMonitor.GetIdletime"),
            7u);
  ASSERT_EQ(runner_.calls().size(), 1u);
  EXPECT_EQ(runner_.calls()[0],
            (std::vector<std::string>{"gdbus", "call", "--session", "--dest",
                                      "org.gnome.Mutter.IdleMonitor", "--object-path",
                                      "/org/gnome/Mutter/IdleMonitor/Core", "--method",
                                      "org.gnome.Mutter.IdleMonitor.GetIdletime"}));
  // A failing exit status or a tool that cannot start is a failed call whatever it printed.
  runner_.answer(FakeCommandRunner::kMutter, 1, "(uint64 7,)\n");
  EXPECT_EQ(probe_.call("d", "/p", FakeCommandRunner::kMutter), std::nullopt);
  runner_.cannot_start(FakeCommandRunner::kMutter);
  EXPECT_EQ(probe_.call("d", "/p", FakeCommandRunner::kMutter), std::nullopt);
}

TEST_F(IdleProbe, CachedAnswerIsExtrapolatedWithinItsMaximumAge) {
  runner_.answer(FakeCommandRunner::kMutter, 0, "(uint64 2000,)\n");
  auto first = probe_.idle_millis_within(5);
  EXPECT_TRUE(first.ok);
  EXPECT_EQ(first.idle_ms, 2000);
  EXPECT_EQ(runner_.call_count(), 1u);

  clock_.advance_ns(3500000000LL);
  auto cached = probe_.idle_millis_within(5);
  EXPECT_TRUE(cached.ok);
  EXPECT_EQ(cached.idle_ms, 5500);
  EXPECT_EQ(runner_.call_count(), 1u);

  // Too old for a maximum age of 1 second: the tool runs again.
  runner_.answer(FakeCommandRunner::kMutter, 0, "(uint64 10,)\n");
  auto fresh = probe_.idle_millis_within(1);
  EXPECT_EQ(fresh.idle_ms, 10);
  EXPECT_EQ(runner_.call_count(), 2u);
}

TEST_F(IdleProbe, ScreensaverAnswersInSecondsWhenMutterIsMissing) {
  runner_.answer(FakeCommandRunner::kScreenSaver, 0, "(uint32 42,)\n");
  auto p = probe_.idle_millis_within(5);
  EXPECT_TRUE(p.ok);
  EXPECT_EQ(p.idle_ms, 42000);
  auto calls = runner_.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0][8], "org.gnome.Mutter.IdleMonitor.GetIdletime");
  EXPECT_EQ(calls[1], (std::vector<std::string>{"gdbus", "call", "--session", "--dest",
                                                "org.freedesktop.ScreenSaver", "--object-path",
                                                "/org/freedesktop/ScreenSaver", "--method",
                                                "org.freedesktop.ScreenSaver.GetSessionIdleTime"}));
  EXPECT_EQ(p.source, os_idle::Source::ScreenSaver);
  // Seconds that would overflow in milliseconds saturate.
  runner_.answer(FakeCommandRunner::kScreenSaver, 0, "(uint64 18446744073709551615,)\n");
  os_idle::IdleProbe fresh(clock_, nullptr, runner_);
  EXPECT_EQ(fresh.idle_millis_within(5).idle_ms, std::numeric_limits<int64_t>::max());
}

// A compositor's idle notice as the test steers it: none, or a number of milliseconds.
class SteeredCompositor final : public platform::CompositorIdle {
 public:
  std::optional<int64_t> answer;
  int asked = 0;
  std::optional<int64_t> idle_millis() override {
    ++asked;
    return answer;
  }
};

TEST_F(IdleProbe, TheCompositorsNoticeComesBeforeTheBus) {
  struct Case {
    const char* name;
    std::optional<int64_t> compositor;
    bool mutter;
    os_idle::Probe want;
    size_t tool_runs;
  };
  const Case cases[] = {
      // KDE on Wayland: the notice answers and the bus is not asked.
      {"the notice answers", 1500, true, {true, 1500, os_idle::Source::Compositor}, 0},
      // GNOME: no notice; the idle monitor answers as before.
      {"no notice", std::nullopt, true, {true, 2000, os_idle::Source::Mutter}, 1},
      {"nothing answers", std::nullopt, false, {false, 0, os_idle::Source::Unknown}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCommandRunner runner;
    if (c.mutter) runner.answer(FakeCommandRunner::kMutter, 0, "(uint64 2000,)\n");
    SteeredCompositor compositor;
    compositor.answer = c.compositor;
    os_idle::IdleProbe probe(clock_, nullptr, runner, &compositor);
    const os_idle::Probe p = probe.idle_millis_within(1);
    EXPECT_EQ(p.ok, c.want.ok);
    EXPECT_EQ(p.idle_ms, c.want.idle_ms);
    EXPECT_EQ(p.source, c.want.source);
    EXPECT_EQ(compositor.asked, 1);
    EXPECT_EQ(runner.call_count(), c.tool_runs);
  }
}

TEST_F(IdleProbe, FailuresAreCachedAndKeepTheLastKnownIdleTime) {
  runner_.answer(FakeCommandRunner::kMutter, 0, "(uint64 900,)\n");
  ASSERT_TRUE(probe_.idle_millis_within(1).ok);
  runner_.forget(FakeCommandRunner::kMutter);
  clock_.advance_secs(2);
  auto failed = probe_.idle_millis_within(1);
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.idle_ms, 900);
  const size_t calls = runner_.call_count();
  EXPECT_EQ(calls, 3u);  // one success, then both interfaces
  clock_.advance_ns(500000000);
  EXPECT_FALSE(probe_.idle_millis_within(1).ok);
  EXPECT_EQ(runner_.call_count(), calls);  // not asked again within the maximum age
}

// ---- The desktop bus against stand-ins on a private bus ----------------------------------------
// Both routes the application can take: the kept in-process connection that the platform installs,
// and the desktop's `gdbus` tool that is used when none is installed. They must give the same
// answers and fail the same way.

const char* kMutterXml = R"(<node><interface name="org.gnome.Mutter.IdleMonitor">
  <method name="GetIdletime"><arg type="t" direction="out"/></method></interface></node>)";
const char* kScreenSaverXml = R"(<node><interface name="org.freedesktop.ScreenSaver">
  <method name="GetSessionIdleTime"><arg type="u" direction="out"/></method></interface></node>)";

enum class Route { KeptConnection, GdbusTool };

// A probe on one route: the kept connection, or the desktop's tool run for each call.
class RoutedProbe {
 public:
  RoutedProbe(Route r, platform::Clock& clock)
      : probe_(clock, r == Route::KeptConnection ? &bus_ : nullptr, runner_) {}
  os_idle::IdleProbe& probe() { return probe_; }

 private:
  platform::linux_impl::GioDesktopBus bus_;
  platform::linux_impl::SpawnCommandRunner runner_;
  os_idle::IdleProbe probe_;
};

// An idle monitor that answers a text where a number belongs.
const char* kMutterTextXml = R"(<node><interface name="org.gnome.Mutter.IdleMonitor">
  <method name="GetIdletime"><arg type="s" direction="out"/></method></interface></node>)";

StandIn mutter_answering(std::function<GVariant*(std::string&)> answer,
                         const char* xml = kMutterXml) {
  return {"org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core", xml,
          [answer](const std::string&, GVariant*, std::string& error) { return answer(error); }};
}
StandIn screensaver_answering(guint32 secs) {
  return {
      "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", kScreenSaverXml,
      [secs](const std::string&, GVariant*, std::string&) { return g_variant_new("(u)", secs); }};
}
GVariant* refuse(std::string& error) {
  error = "org.freedesktop.DBus.Error.AccessDenied";
  return nullptr;
}

class IdleProbeOnABus : public ::testing::TestWithParam<Route> {
 protected:
  FakeClock clock_;
  PrivateBus bus_;
  ScopedEnv bus_env_{"DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str()};
};

TEST_P(IdleProbeOnABus, AnswersAndFallBacks) {
  struct Case {
    const char* name;
    std::function<std::vector<StandIn>()> services;
    os_idle::Probe expected;
  };
  const Case cases[] = {
      {"the idle monitor answers in milliseconds",
       [] {
         return std::vector<StandIn>{mutter_answering(
             [](std::string&) { return g_variant_new("(t)", static_cast<guint64>(1234)); })};
       },
       {true, 1234}},
      {"the screensaver is asked, in seconds, when the idle monitor refuses",
       [] {
         return std::vector<StandIn>{mutter_answering(refuse), screensaver_answering(42)};
       },
       {true, 42000}},
      {"the screensaver alone",
       [] { return std::vector<StandIn>{screensaver_answering(7)}; },
       {true, 7000}},
      {"an idle monitor answering something other than a number",
       [] {
         return std::vector<StandIn>{mutter_answering(
             [](std::string&) { return g_variant_new("(s)", "uint64"); }, kMutterTextXml)};
       },
       {false, 0}},
      {"nothing on the bus", [] { return std::vector<StandIn>{}; }, {false, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RoutedProbe routed(GetParam(), clock_);
    BusStandIns services(bus_.address(), c.services());
    const os_idle::Probe p = routed.probe().idle_millis_within(5);
    EXPECT_EQ(p.ok, c.expected.ok);
    if (c.expected.ok) {
      EXPECT_EQ(p.idle_ms, c.expected.idle_ms);
    }
  }
}

TEST_P(IdleProbeOnABus, ARepeatedProbeAsksTheBusAgainOnceTheAnswerIsTooOld) {
  std::atomic<guint64> idle{100};
  BusStandIns services(
      bus_.address(),
      {mutter_answering([&idle](std::string&) { return g_variant_new("(t)", idle.load()); })});
  RoutedProbe routed(GetParam(), clock_);
  EXPECT_EQ(routed.probe().idle_millis_within(5).idle_ms, 100);
  idle = 0;  // the member touched the keyboard
  clock_.advance_secs(5);
  EXPECT_EQ(routed.probe().idle_millis_within(5).idle_ms, 0);
  const auto callers = services.callers();
  ASSERT_EQ(callers.size(), 2u);
  // The kept connection asks from one bus connection every time; the tool connects anew per run.
  if (GetParam() == Route::KeptConnection)
    EXPECT_EQ(callers[0], callers[1]);
  else
    EXPECT_NE(callers[0], callers[1]);
}

INSTANTIATE_TEST_SUITE_P(Routes, IdleProbeOnABus,
                         ::testing::Values(Route::KeptConnection, Route::GdbusTool),
                         [](const auto& info) {
                           return info.param == Route::KeptConnection ? "KeptConnection"
                                                                      : "GdbusTool";
                         });

TEST(IdleProbeWithoutBus, UnreachableBusIsAFailedProbeOnEitherRoute) {
  for (Route r : {Route::KeptConnection, Route::GdbusTool}) {
    FakeClock clock;
    ScopedEnv bus_env("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kelv-bus");
    RoutedProbe routed(r, clock);
    EXPECT_FALSE(routed.probe().idle_millis_within(5).ok);
  }
}

// A bus that goes away and comes back (a desktop session restarted under the application) is
// found again on the next probe instead of the dead connection failing for ever.
TEST(IdleProbeKeptConnection, ReconnectsAfterTheBusWentAway) {
  FakeClock clock;
  RoutedProbe routed(Route::KeptConnection, clock);
  for (guint64 idle : {11u, 22u}) {
    PrivateBus bus;
    ScopedEnv bus_env("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str());
    BusStandIns services(
        bus.address(),
        {mutter_answering([idle](std::string&) { return g_variant_new("(t)", idle); })});
    clock.advance_secs(5);
    const os_idle::Probe p = routed.probe().idle_millis_within(5);
    EXPECT_TRUE(p.ok);
    EXPECT_EQ(p.idle_ms, static_cast<int64_t>(idle));
  }
}

}  // namespace
}  // namespace kelv::test
