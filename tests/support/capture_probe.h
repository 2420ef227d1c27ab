// Reaches into a capture::Engine's thread-shared state, for tests that set up a moment of a
// session (input the hook has seen, an idle event already sent, what a block holds) or read what
// its threads left behind. The engine shows none of this to its callers.
#pragma once
#include <atomic>
#include <cstdint>
#include <optional>

#include "capture/engine.h"
#include "util/thread_annotations.h"

namespace kelv::capture {

class EngineProbe {
 public:
  explicit EngineProbe(Engine& e)
      : active(e.active_),
        last_input(e.last_input_),
        last_tick(e.last_tick_),
        idle_notified(e.idle_notified_),
        hook_seen_input(e.hook_seen_input_),
        input_hook_ok(e.input_hook_ok_),
        shots_ok(e.shots_ok_),
        engine_(e) {}

  // The session's record with the capture lock held for the guard's life.
  class Locked {
   public:
    Locked(util::Mutex& mu, std::optional<Capture>& capture) : lock_(mu), capture_(capture) {}
    bool has_value() const { return capture_.has_value(); }
    Capture& operator*() { return *capture_; }
    Capture* operator->() { return &*capture_; }

   private:
    util::MutexLock lock_;
    std::optional<Capture>& capture_;
  };
  Locked capture() { return Locked(engine_.capture_lock_, engine_.capture_); }

  std::atomic<bool>& active;
  std::atomic<int64_t>& last_input;
  std::atomic<int64_t>& last_tick;
  std::atomic<bool>& idle_notified;
  std::atomic<bool>& hook_seen_input;
  std::atomic<bool>& input_hook_ok;
  std::atomic<bool>& shots_ok;

 private:
  Engine& engine_;
};

}  // namespace kelv::capture
