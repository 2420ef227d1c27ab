// ClockSample: the three clocks read together, through the injected clock, with the rules for a
// wall clock before the epoch; and the real system clocks' relations.
#include "capture/clock.h"

#include <gtest/gtest.h>

#include <ctime>

#include "support/fake_clock.h"

namespace kelv::test {
namespace {

TEST(ClockSample, ReadsTheInjectedClock) {
  FakeClock clk;
  auto a = clock::ClockSample::now(clk);
  EXPECT_EQ(a.mono_ns, 1000ULL * 1000000000ULL);
  EXPECT_EQ(a.boot_ns, 1000ULL * 1000000000ULL);
  EXPECT_EQ(a.wall_ms, 1741064767000LL);

  // Awake for 1.5 s, asleep for 900 s, then the wall clock is set forward an hour.
  clk.advance_ns(1500000000);
  clk.suspend_secs(900);
  clk.jump_wall_secs(3600);
  auto b = clock::ClockSample::now(clk);
  EXPECT_EQ(b.mono_ns - a.mono_ns, 1500000000ULL);
  EXPECT_EQ(b.boot_ns - a.boot_ns, 901500000000ULL);
  EXPECT_EQ(b.wall_ms - a.wall_ms, 4501500LL);
}

TEST(ClockSample, WallClockBeforeTheEpochReadsZero) {
  FakeClock clk;
  clk.set_wall_ns(-5000000000LL);
  EXPECT_EQ(clock::ClockSample::now(clk).wall_ms, 0);
  clk.set_wall_ns(999999);  // under a millisecond after the epoch
  EXPECT_EQ(clock::ClockSample::now(clk).wall_ms, 0);
  clk.set_wall_ns(1999999);
  EXPECT_EQ(clock::ClockSample::now(clk).wall_ms, 1);
}

TEST(ClockSample, SystemClocksAreConsistent) {
  const auto s = clock::ClockSample::now(platform::system_clock());
  EXPECT_GT(s.mono_ns, 0u);
  EXPECT_GE(s.boot_ns, s.mono_ns);  // boot time also counts suspended time
  const int64_t now_ms = static_cast<int64_t>(std::time(nullptr)) * 1000;
  EXPECT_NEAR(static_cast<double>(s.wall_ms), static_cast<double>(now_ms), 5000.0);
  const auto later = clock::ClockSample::now(platform::system_clock());
  EXPECT_GE(later.mono_ns, s.mono_ns);
  EXPECT_GE(later.boot_ns, s.boot_ns);
}

}  // namespace
}  // namespace kelv::test
