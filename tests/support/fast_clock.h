// A clock that runs `speed` times faster than real time: a ten-minute block passes in a tenth
// of a second, while requests and file writes keep their real cost. Wall, monotonic and boot
// clocks all advance together from the given starting wall time, except at scripted wall jumps:
// someone (or NTP) setting the clock an hour or a day on or back at a given moment moves the
// wall clock only, as on a real machine, while the monotonic and boot clocks run on smoothly.
// Thread-safe.
#pragma once
#include <time.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/clock.h"

namespace kelv::test {

// The wall clock is set on or back by `by_ns` once `at_ns` of fast time have passed since the
// clock was made.
struct WallJump {
  int64_t at_ns = 0;
  int64_t by_ns = 0;
};

class FastClock final : public platform::Clock {
 public:
  FastClock(int64_t start_wall_ns, int64_t speed, std::vector<WallJump> jumps = {})
      : start_wall_ns_(start_wall_ns),
        speed_(speed),
        origin_ns_(real_mono_ns()),
        jumps_(std::move(jumps)) {}

  int64_t wall_nanos() override {
    const int64_t e = elapsed();
    int64_t wall = start_wall_ns_ + e;
    for (const auto& j : jumps_)
      if (j.at_ns <= e) wall += j.by_ns;
    return wall;
  }
  uint64_t monotonic_nanos() override { return kBase + static_cast<uint64_t>(elapsed()); }
  uint64_t boottime_nanos() override { return kBase + static_cast<uint64_t>(elapsed()); }
  void sleep_for(std::chrono::nanoseconds d) override {
    std::this_thread::sleep_for(std::chrono::nanoseconds(d.count() / speed_));
  }

  // The scripted jumps whose moment has come, in the order given.
  std::vector<WallJump> jumps_passed() const {
    const int64_t e = elapsed();
    std::vector<WallJump> out;
    for (const auto& j : jumps_)
      if (j.at_ns <= e) out.push_back(j);
    return out;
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
  const std::vector<WallJump> jumps_;
};

}  // namespace kelv::test
