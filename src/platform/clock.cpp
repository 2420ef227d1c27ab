#include "platform/clock.h"

#include <time.h>

#include <limits>
#include <thread>

namespace kelv::platform {
namespace {

uint64_t read_u64(clockid_t id) {
  timespec ts{};
  if (clock_gettime(id, &ts) != 0 || ts.tv_sec < 0) return 0;
  const auto secs = static_cast<unsigned __int128>(ts.tv_sec);
  const unsigned __int128 ns = secs * 1000000000u + static_cast<unsigned __int128>(ts.tv_nsec);
  return ns > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max()
                                                   : static_cast<uint64_t>(ns);
}

class SystemClock final : public Clock {
 public:
  int64_t wall_nanos() override {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  }
  uint64_t monotonic_nanos() override { return read_u64(CLOCK_MONOTONIC); }
  uint64_t boottime_nanos() override { return read_u64(CLOCK_BOOTTIME); }
  void sleep_for(std::chrono::nanoseconds d) override { std::this_thread::sleep_for(d); }
  bool sleep_unless_stopped(std::chrono::nanoseconds d, StopSignal& stop) override {
    return stop.wait_for(d);
  }
};

}  // namespace

Clock& system_clock() {
  // No state of its own: it only reads the kernel's clocks.
  static SystemClock clock;
  return clock;
}

}  // namespace kelv::platform
