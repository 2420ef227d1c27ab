// The shell's main loop as its parts see it: run a function on it soon, or once after a while.
// The GLib loop implements it (glib_main_loop.h); tests drive a fake one from their simulated
// clock, so the shell's timed rules run in milliseconds. Main thread only, except `post`, which
// any thread may call.
#pragma once
#include <chrono>
#include <functional>
#include <memory>

namespace kelv::app {

// A function waiting on the main loop for its time. Cancelled when cancelled, replaced or
// destroyed, so whoever holds it owns the wait. Main thread only.
class Timer {
 public:
  // What a main loop keeps of a waiting function.
  class Source {
   public:
    virtual ~Source() = default;
    // Whether the function is still to run: false once it began running or was cancelled.
    virtual bool pending() const = 0;
    virtual void cancel() = 0;
  };

  Timer() = default;
  explicit Timer(std::shared_ptr<Source> source) : source_(std::move(source)) {}
  Timer(Timer&& other) noexcept = default;
  Timer& operator=(Timer&& other) noexcept {
    if (this != &other) {
      cancel();
      source_ = std::move(other.source_);
    }
    return *this;
  }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  ~Timer() { cancel(); }

  bool pending() const { return source_ && source_->pending(); }
  void cancel() {
    if (source_) source_->cancel();
    source_.reset();
  }

 private:
  std::shared_ptr<Source> source_;
};

class MainLoop {
 public:
  virtual ~MainLoop() = default;
  // Runs `fn` on the main loop soon, in the order posted. Thread-safe.
  virtual void post(std::function<void()> fn) = 0;
  // Runs `fn` once on the main loop after `wait`, unless the answer is cancelled first; the
  // answer is no longer pending when `fn` runs, so `fn` may arm the same slot again.
  [[nodiscard]] virtual Timer timeout_after(std::chrono::milliseconds wait,
                                            std::function<void()> fn) = 0;
};

}  // namespace kelv::app
