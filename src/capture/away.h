// The away ledger: how many seconds of the running session were spent away (idle, or the machine
// asleep) and are deducted from its elapsed time, and up to which second that has been counted.
// The input listener (input coming back) and the ticker (a wake from sleep) both close away
// spans; one lock around both numbers means a second is never deducted twice. Thread-safe.
#pragma once
#include <algorithm>
#include <cstdint>
#include <mutex>

#include "util/thread_annotations.h"

namespace kelv::capture {

class AwayLedger {
 public:
  // A new session at Unix second `now`: nothing deducted, counted up to now.
  void reset(int64_t now) {
    util::MutexLock lock(mu_);
    away_secs_ = 0;
    accounted_to_ = now;
  }
  // Deducts the part of [from, now) not deducted yet; answers the seconds added (0 when none).
  int64_t account(int64_t from, int64_t now) {
    util::MutexLock lock(mu_);
    const int64_t m = std::max(accounted_to_, from);
    if (m >= now) return 0;
    away_secs_ += now - m;
    accounted_to_ = now;
    return now - m;
  }
  // Gives `secs` (> 0) back, never going below 0.
  void give_back(int64_t secs) {
    if (secs <= 0) return;
    util::MutexLock lock(mu_);
    away_secs_ = std::max<int64_t>(away_secs_ - secs, 0);
  }
  int64_t away_secs() const {
    util::MutexLock lock(mu_);
    return away_secs_;
  }
  // Sets the deducted seconds outright (restoring a known state).
  void set_away_secs(int64_t secs) {
    util::MutexLock lock(mu_);
    away_secs_ = secs;
  }

 private:
  mutable util::Mutex mu_;
  int64_t away_secs_ GUARDED_BY(mu_) = 0;     // `away_secs`
  int64_t accounted_to_ GUARDED_BY(mu_) = 0;  // `away_accounted_to`
};

}  // namespace kelv::capture
