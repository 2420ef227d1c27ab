// A main loop for tests, driven by their simulated clock: posted functions run when the test
// says, timers when the test moves the clock past their time. Main thread only (the test's),
// except `post`, which any thread may call.
#pragma once
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/main_loop.h"
#include "support/fake_clock.h"
#include "util/thread_annotations.h"

namespace kelv::test {

class FakeMainLoop final : public app::MainLoop {
 public:
  explicit FakeMainLoop(FakeClock& clock) : clock_(clock) {}

  void post(std::function<void()> fn) override {
    util::MutexLock lock(mu_);
    posted_.push_back(std::move(fn));
  }

  app::Timer timeout_after(std::chrono::milliseconds wait, std::function<void()> fn) override {
    auto source = std::make_shared<Source>();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
    timers_.push_back({clock_.monotonic_nanos() + static_cast<uint64_t>(std::max<int64_t>(ns, 0)),
                       next_++, source, std::move(fn)});
    return app::Timer(std::move(source));
  }

  // Runs what was posted, then moves the clock forward by `d`, stopping at each timer that falls
  // due on the way to run it (and whatever it posts).
  void run_for(std::chrono::milliseconds d) {
    const uint64_t end =
        clock_.monotonic_nanos() + std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    run_posted();
    for (;;) {
      auto due = next_due();
      if (due == timers_.end() || due->at > end) break;
      if (due->at > clock_.monotonic_nanos())
        clock_.advance_ns(static_cast<int64_t>(due->at - clock_.monotonic_nanos()));
      Entry e = std::move(*due);
      timers_.erase(due);
      e.source->waiting = false;
      e.fn();
      run_posted();
    }
    if (end > clock_.monotonic_nanos())
      clock_.advance_ns(static_cast<int64_t>(end - clock_.monotonic_nanos()));
  }

  void run_posted() {
    for (;;) {
      std::vector<std::function<void()>> now;
      {
        util::MutexLock lock(mu_);
        now.swap(posted_);
      }
      if (now.empty()) return;
      for (auto& fn : now) fn();
    }
  }

  // How many timers wait (cancelled ones not counted).
  size_t waiting() const {
    return static_cast<size_t>(std::count_if(timers_.begin(), timers_.end(),
                                             [](const Entry& e) { return e.source->waiting; }));
  }

 private:
  struct Source final : app::Timer::Source {
    bool waiting = true;
    bool pending() const override { return waiting; }
    void cancel() override { waiting = false; }
  };
  struct Entry {
    uint64_t at;
    uint64_t order;
    std::shared_ptr<Source> source;
    std::function<void()> fn;
  };

  std::vector<Entry>::iterator next_due() {
    std::erase_if(timers_, [](const Entry& e) { return !e.source->waiting; });
    return std::min_element(timers_.begin(), timers_.end(), [](const Entry& a, const Entry& b) {
      return a.at != b.at ? a.at < b.at : a.order < b.order;
    });
  }

  FakeClock& clock_;
  util::Mutex mu_;
  std::vector<std::function<void()>> posted_ GUARDED_BY(mu_);
  std::vector<Entry> timers_;
  uint64_t next_ = 0;
};

}  // namespace kelv::test
