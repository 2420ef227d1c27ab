// Module `clock`: paired readings of the monotonic, boot-time and wall clocks, taken together so a
// block's length and the time the machine spent suspended can be told apart. Thread-safe.
#pragma once
#include <cstdint>

#include "platform/clock.h"

namespace kelv::clock {

struct ClockSample {
  uint64_t mono_ns = 0;  // CLOCK_MONOTONIC; stops during suspend
  uint64_t boot_ns = 0;  // CLOCK_BOOTTIME; runs during suspend
  int64_t wall_ms = 0;   // wall clock, ms since the epoch; 0 before the epoch

  static ClockSample now(platform::Clock& clock);
};

}  // namespace kelv::clock
