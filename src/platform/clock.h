// All time reaches the engines through this interface, so tests can simulate a sleep of the
// machine, a clock jump or a 600-second block in microseconds. Thread-safe.
#pragma once
#include <chrono>
#include <cstdint>

namespace kelv::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall clock (CLOCK_REALTIME) in nanoseconds since the Unix epoch.
  virtual int64_t wall_nanos() = 0;
  // CLOCK_MONOTONIC: does not advance while the machine is suspended.
  virtual uint64_t monotonic_nanos() = 0;
  // CLOCK_BOOTTIME: advances during suspend.
  virtual uint64_t boottime_nanos() = 0;
  // Blocks the calling thread; a simulated clock advances itself instead.
  virtual void sleep_for(std::chrono::nanoseconds d) = 0;

  int64_t wall_secs() {
    int64_t ns = wall_nanos();
    return ns / 1000000000 - (ns % 1000000000 < 0);
  }
};

// The process-wide clock: the system clock unless a test installed another one.
Clock& clock();
// Installs `c` (not owned; must outlive its use), or the system clock again when null.
void set_clock(Clock* c);

}  // namespace kelv::platform
