// The desktop idle probe: parsing gdbus answers, the cache with its extrapolation, the order of
// the two desktop interfaces, and the real gdbus tool against stand-in services on a private bus.
#include "capture/os_idle.h"

#include <gtest/gtest.h>

#include "platform/linux/command_runner.h"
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

class IdleProbe : public ::testing::Test {
 protected:
  ScopedFakeClock clk_;
  ScopedCaptureFakes fakes_;
  void SetUp() override { os_idle::reset_cache_for_tests(); }
  void TearDown() override { os_idle::reset_cache_for_tests(); }
};

TEST_F(IdleProbe, CallsGdbusWithTheExactArguments) {
  fakes_.runner.answer(FakeCommandRunner::kMutter, 0, "(uint64 7,)\n");
  EXPECT_EQ(os_idle::call("org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
                          "org.gnome.Mutter.IdleMonitor.GetIdletime"),
            7u);
  ASSERT_EQ(fakes_.runner.calls().size(), 1u);
  EXPECT_EQ(fakes_.runner.calls()[0],
            (std::vector<std::string>{"gdbus", "call", "--session", "--dest",
                                      "org.gnome.Mutter.IdleMonitor", "--object-path",
                                      "/org/gnome/Mutter/IdleMonitor/Core", "--method",
                                      "org.gnome.Mutter.IdleMonitor.GetIdletime"}));
  // A failing exit status or a tool that cannot start is a failed call whatever it printed.
  fakes_.runner.answer(FakeCommandRunner::kMutter, 1, "(uint64 7,)\n");
  EXPECT_EQ(os_idle::call("d", "/p", FakeCommandRunner::kMutter), std::nullopt);
  fakes_.runner.cannot_start(FakeCommandRunner::kMutter);
  EXPECT_EQ(os_idle::call("d", "/p", FakeCommandRunner::kMutter), std::nullopt);
}

TEST_F(IdleProbe, CachedAnswerIsExtrapolatedWithinItsMaximumAge) {
  fakes_.runner.answer(FakeCommandRunner::kMutter, 0, "(uint64 2000,)\n");
  auto first = os_idle::idle_millis_within(5);
  EXPECT_TRUE(first.ok);
  EXPECT_EQ(first.idle_ms, 2000);
  EXPECT_EQ(fakes_.runner.call_count(), 1u);

  clk_.clock.advance_ns(3500000000LL);
  auto cached = os_idle::idle_millis_within(5);
  EXPECT_TRUE(cached.ok);
  EXPECT_EQ(cached.idle_ms, 5500);
  EXPECT_EQ(fakes_.runner.call_count(), 1u);

  // Too old for a maximum age of 1 second: the tool runs again.
  fakes_.runner.answer(FakeCommandRunner::kMutter, 0, "(uint64 10,)\n");
  auto fresh = os_idle::idle_millis_within(1);
  EXPECT_EQ(fresh.idle_ms, 10);
  EXPECT_EQ(fakes_.runner.call_count(), 2u);
}

TEST_F(IdleProbe, ScreensaverAnswersInSecondsWhenMutterIsMissing) {
  fakes_.runner.answer(FakeCommandRunner::kScreenSaver, 0, "(uint32 42,)\n");
  auto p = os_idle::idle_millis_within(5);
  EXPECT_TRUE(p.ok);
  EXPECT_EQ(p.idle_ms, 42000);
  auto calls = fakes_.runner.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0][8], "org.gnome.Mutter.IdleMonitor.GetIdletime");
  EXPECT_EQ(calls[1], (std::vector<std::string>{"gdbus", "call", "--session", "--dest",
                                                "org.freedesktop.ScreenSaver", "--object-path",
                                                "/org/freedesktop/ScreenSaver", "--method",
                                                "org.freedesktop.ScreenSaver.GetSessionIdleTime"}));
  // Seconds that would overflow in milliseconds saturate.
  os_idle::reset_cache_for_tests();
  fakes_.runner.answer(FakeCommandRunner::kScreenSaver, 0, "(uint64 18446744073709551615,)\n");
  EXPECT_EQ(os_idle::idle_millis_within(5).idle_ms, std::numeric_limits<int64_t>::max());
}

TEST_F(IdleProbe, FailuresAreCachedAndKeepTheLastKnownIdleTime) {
  fakes_.runner.answer(FakeCommandRunner::kMutter, 0, "(uint64 900,)\n");
  ASSERT_TRUE(os_idle::idle_millis_within(1).ok);
  fakes_.runner.forget(FakeCommandRunner::kMutter);
  clk_.clock.advance_secs(2);
  auto failed = os_idle::idle_millis_within(1);
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.idle_ms, 900);
  const size_t calls = fakes_.runner.call_count();
  EXPECT_EQ(calls, 3u);  // one success, then both interfaces
  clk_.clock.advance_ns(500000000);
  EXPECT_FALSE(os_idle::idle_millis_within(1).ok);
  EXPECT_EQ(fakes_.runner.call_count(), calls);  // not asked again within the maximum age
}

// ---- The real gdbus against stand-ins on a private bus ------------------------------------------

const char* kMutterXml = R"(<node><interface name="org.gnome.Mutter.IdleMonitor">
  <method name="GetIdletime"><arg type="t" direction="out"/></method></interface></node>)";
const char* kScreenSaverXml = R"(<node><interface name="org.freedesktop.ScreenSaver">
  <method name="GetSessionIdleTime"><arg type="u" direction="out"/></method></interface></node>)";

class IdleProbeOnABus : public ::testing::Test {
 protected:
  ScopedFakeClock clk_;
  PrivateBus bus_;
  ScopedEnv bus_env_{"DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str()};
  platform::linux_impl::SpawnCommandRunner runner_;
  void SetUp() override {
    platform::set_command_runner(&runner_);
    os_idle::reset_cache_for_tests();
  }
  void TearDown() override {
    platform::set_command_runner(nullptr);
    os_idle::reset_cache_for_tests();
  }
};

TEST_F(IdleProbeOnABus, MutterIdleMonitorAnswersInMilliseconds) {
  BusStandIns services(bus_.address(),
                       {{"org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
                         kMutterXml, [](const std::string&, GVariant*, std::string&) {
                           return g_variant_new("(t)", static_cast<guint64>(1234));
                         }}});
  auto p = os_idle::idle_millis_within(5);
  EXPECT_TRUE(p.ok);
  EXPECT_EQ(p.idle_ms, 1234);
}

TEST_F(IdleProbeOnABus, ScreensaverIsAskedWhenMutterRefuses) {
  BusStandIns services(
      bus_.address(),
      {{"org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core", kMutterXml,
        [](const std::string&, GVariant*, std::string& error) -> GVariant* {
          error = "org.freedesktop.DBus.Error.AccessDenied";
          return nullptr;
        }},
       {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", kScreenSaverXml,
        [](const std::string&, GVariant*, std::string&) { return g_variant_new("(u)", 42u); }}});
  auto p = os_idle::idle_millis_within(5);
  EXPECT_TRUE(p.ok);
  EXPECT_EQ(p.idle_ms, 42000);
}

TEST_F(IdleProbeOnABus, NoServiceOnTheBusIsAFailedProbe) {
  auto p = os_idle::idle_millis_within(5);
  EXPECT_FALSE(p.ok);
}

TEST(IdleProbeWithoutBus, UnreachableBusIsAFailedProbe) {
  ScopedFakeClock clk;
  ScopedEnv bus_env("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kelv-bus");
  platform::linux_impl::SpawnCommandRunner runner;
  platform::set_command_runner(&runner);
  os_idle::reset_cache_for_tests();
  EXPECT_FALSE(os_idle::idle_millis_within(5).ok);
  platform::set_command_runner(nullptr);
  os_idle::reset_cache_for_tests();
}

}  // namespace
}  // namespace kelv::test
