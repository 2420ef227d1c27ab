// All time reaches the engines through this interface, so tests can simulate a sleep of the
// machine, a clock jump or a 600-second block in microseconds. Thread-safe.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace kelv::platform {

// A request to stop that wakes a sleeping thread at once. Thread-safe.
class StopSignal {
 public:
  void request() {
    {
      std::lock_guard lock(mu_);
      requested_ = true;
    }
    cv_.notify_all();
  }
  bool requested() const {
    std::lock_guard lock(mu_);
    return requested_;
  }
  // Waits up to `d` of real time; true when a stop was requested.
  bool wait_for(std::chrono::nanoseconds d) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, d, [&] { return requested_; });
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool requested_ = false;  // guarded by mu_
};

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

  // Sleeps like `sleep_for`, but a stop request ends the sleep early; true when a stop was
  // requested. A simulated clock advances itself and answers at once.
  virtual bool sleep_unless_stopped(std::chrono::nanoseconds d, StopSignal& stop) {
    if (stop.requested()) return true;
    sleep_for(d);
    return stop.requested();
  }

  int64_t wall_secs() {
    int64_t ns = wall_nanos();
    return ns / 1000000000 - (ns % 1000000000 < 0);
  }
};

// The machine's own clocks. Stateless: every caller may share the one answered here; the parts
// that run the engines pass it in, and tests pass their simulated clock in its place.
Clock& system_clock();

}  // namespace kelv::platform
