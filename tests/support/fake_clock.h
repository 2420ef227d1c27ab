// A simulated clock for tests: time moves only when the test says so. Thread-safe.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/clock.h"

namespace kelv::test {

class FakeClock final : public platform::Clock {
 public:
  // Starts at a fixed wall time (2025-03-04T05:06:07Z) with both system clocks at 1000 s.
  FakeClock() = default;
  int64_t wall_nanos() override { return wall_.load(); }
  uint64_t monotonic_nanos() override { return mono_.load(); }
  uint64_t boottime_nanos() override { return boot_.load(); }
  // Sleeping advances all three clocks, as time passing on an awake machine.
  void sleep_for(std::chrono::nanoseconds d) override { advance_ns(d.count()); }

  void advance_ns(int64_t ns) {
    wall_ += ns;
    mono_ += static_cast<uint64_t>(ns);
    boot_ += static_cast<uint64_t>(ns);
  }
  void advance_secs(int64_t s) { advance_ns(s * 1000000000); }
  // The machine sleeps: wall and boot-time clocks move, the monotonic clock stands still.
  void suspend_secs(int64_t s) {
    wall_ += s * 1000000000;
    boot_ += static_cast<uint64_t>(s) * 1000000000u;
  }
  // The wall clock is set forward or back; the system clocks do not move.
  void jump_wall_secs(int64_t s) { wall_ += s * 1000000000; }
  void set_wall_ns(int64_t ns) { wall_ = ns; }

 private:
  std::atomic<int64_t> wall_{1741064767LL * 1000000000LL};
  std::atomic<uint64_t> mono_{1000ULL * 1000000000ULL};
  std::atomic<uint64_t> boot_{1000ULL * 1000000000ULL};
};

}  // namespace kelv::test
