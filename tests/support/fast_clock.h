// A clock that runs `speed` times faster than real time: a ten-minute block passes in a tenth
// of a second, while requests and file writes keep their real cost. Wall, monotonic and boot
// clocks all advance together from the given starting wall time. Thread-safe.
#pragma once
#include <time.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/clock.h"

namespace kelv::test {

class FastClock final : public platform::Clock {
 public:
  FastClock(int64_t start_wall_ns, int64_t speed)
      : start_wall_ns_(start_wall_ns), speed_(speed), origin_ns_(real_mono_ns()) {}

  int64_t wall_nanos() override { return start_wall_ns_ + elapsed(); }
  uint64_t monotonic_nanos() override { return kBase + static_cast<uint64_t>(elapsed()); }
  uint64_t boottime_nanos() override { return kBase + static_cast<uint64_t>(elapsed()); }
  void sleep_for(std::chrono::nanoseconds d) override {
    std::this_thread::sleep_for(std::chrono::nanoseconds(d.count() / speed_));
  }

 private:
  static constexpr uint64_t kBase = 1000ULL * 1000000000ULL;
  static int64_t real_mono_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  }
  int64_t elapsed() const { return (real_mono_ns() - origin_ns_) * speed_; }

  int64_t start_wall_ns_;
  int64_t speed_;
  int64_t origin_ns_;
};

}  // namespace kelv::test
