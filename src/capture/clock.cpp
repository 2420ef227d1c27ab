#include "capture/clock.h"

#include "platform/clock.h"

namespace kelv::clock {
ClockSample ClockSample::now(platform::Clock& c) {
  ClockSample s;
  s.mono_ns = c.monotonic_nanos();
  s.boot_ns = c.boottime_nanos();
  const int64_t wall = c.wall_nanos();
  s.wall_ms = wall < 0 ? 0 : wall / 1000000;
  return s;
}
}  // namespace kelv::clock
