#include "capture/input.h"

#include <exception>
#include <string>

#include "capture/engine.h"
#include "util/log.h"
#include "util/thread_annotations.h"

namespace kelv::capture {
namespace {

// Adds `now` to a per-second set. Events come in time order, so the newest second is the last
// element: a repeat within the same second costs one comparison and no allocation.
void add_second(std::set<int64_t>& secs, int64_t now) {
  if (!secs.empty() && *secs.rbegin() == now) return;
  secs.insert(secs.end(), now);
}

}  // namespace

std::chrono::seconds listener_retry_delay(int failures) {
  if (failures >= 7) return std::chrono::seconds(60);
  return std::chrono::seconds(std::min<int64_t>(int64_t{1} << std::max(failures - 1, 0), 60));
}

void Engine::run_hook_once() {
  std::string reason;
  try {
    auto r = deps_.input_hook.run([this](bool is_keyboard) { on_input(is_keyboard); });
    reason = r ? "the input hook ended" : r.error();
  } catch (const std::exception& e) {
    reason = std::string("the input hook failed: ") + e.what();
  } catch (...) {
    reason = "the input hook failed";
  }
  // One line per change of reason: a hook that cannot start retries every minute for as long as
  // the application runs.
  if (reason != last_hook_reason_ && !stop_.requested()) {
    util::log_line("capture", "input hook stopped: " + reason);
    last_hook_reason_ = reason;
  }
}

void Engine::on_input(bool is_keyboard) {
  if (!hook_seen_input_.load(std::memory_order_relaxed)) hook_seen_input_.store(true);
  if (!input_hook_ok_.exchange(true)) emit(platform::events::kCaptureHealth, {{"inputHook", true}});
  if (!active_.load()) return;

  // The second is taken on the session's timeline.
  int64_t now = 0;
  {
    util::MutexLock lock(capture_lock_);
    if (!capture_) return;
    now = floor_secs(capture_->timeline_ns(deps_.clock));
  }
  const int64_t prev = last_input_.exchange(now);
  // Ends an announced away span (emitting "kelv:idle-ended") before the second is recorded.
  close_away_span(prev, now);

  util::MutexLock lock(capture_lock_);
  if (capture_) add_second(is_keyboard ? capture_->keyboard_secs : capture_->mouse_secs, now);
}

void Engine::run_input_listener(int attempts) {
  int failures = 0;
  for (int run = 0; (attempts < 0 || run < attempts) && !stop_.requested(); ++run) {
    run_hook_once();
    if (stop_.requested()) return;
    if (input_hook_ok_.exchange(false))
      emit(platform::events::kCaptureHealth, {{"inputHook", false}});
    // The delay keeps growing and is never reset, also after a long stretch in which the hook
    // worked.
    if (failures < 7) ++failures;
    if (deps_.clock.sleep_unless_stopped(listener_retry_delay(failures), stop_)) return;
  }
}

}  // namespace kelv::capture
