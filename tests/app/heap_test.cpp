// Pacing the web engine's allocator: the setting is found in the engine this program runs with,
// and a value that cannot be a period (the engine changed what the name holds) is left alone.
#include "app/heap.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kelv {
namespace {

TEST(EngineScavenger, PacedOnlyFromAPlausiblePeriod) {
  auto* period = static_cast<double*>(dlsym(RTLD_DEFAULT, "pas_scavenger_period_in_milliseconds"));
  ASSERT_NE(period, nullptr) << "the engine no longer exports its allocator's scavenger period";
  const double engine_default = *period;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* name;
    double before;
    bool paced;
    double after;
  } cases[] = {
      {"the engine's default", 100, true, 1000},
      {"already slower", 5000, true, 5000},
      {"exactly once a second", 1000, true, 1000},
      {"zero", 0, false, 0},
      {"negative", -1, false, -1},
      {"not a number", nan, false, nan},
      {"far beyond any period", 1e12, false, 1e12},
  };
  for (const auto& c : cases) {
    *period = c.before;
    EXPECT_EQ(app::heap::pace_engine_scavenger(), c.paced) << c.name;
    if (std::isnan(c.after))
      EXPECT_TRUE(std::isnan(*period)) << c.name;
    else
      EXPECT_EQ(*period, c.after) << c.name;
  }
  *period = engine_default;
}

}  // namespace
}  // namespace kelv
