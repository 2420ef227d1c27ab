#include "capture/input.h"

#include <exception>
#include <string>

#include "capture/session.h"
#include "capture/tick.h"
#include "platform/clock.h"
#include "platform/input_hook.h"
#include "util/log.h"

namespace kelv::capture {
namespace {

// Adds `now` to a per-second set. Events come in time order, so the newest second is the last
// element: a repeat within the same second costs one comparison and no allocation.
void add_second(std::set<int64_t>& secs, int64_t now) {
  if (!secs.empty() && *secs.rbegin() == now) return;
  secs.insert(secs.end(), now);
}

void run_hook_once() {
  static std::string last_reason;
  std::string reason;
  try {
    auto r = platform::input_hook().run(&on_input);
    reason = r ? "the input hook ended" : r.error();
  } catch (const std::exception& e) {
    reason = std::string("the input hook failed: ") + e.what();
  } catch (...) {
    reason = "the input hook failed";
  }
  // One line per change of reason: a hook that cannot start retries every minute for as long as
  // the application runs.
  if (reason != last_reason) {
    util::log_line("capture", "input hook stopped: " + reason);
    last_reason = reason;
  }
}

}  // namespace

std::chrono::seconds listener_retry_delay(int failures) {
  if (failures >= 7) return std::chrono::seconds(60);
  return std::chrono::seconds(std::min<int64_t>(int64_t{1} << std::max(failures - 1, 0), 60));
}

void on_input(bool is_keyboard) {
  if (!HOOK_SEEN_INPUT.load(std::memory_order_relaxed)) HOOK_SEEN_INPUT.store(true);
  if (!INPUT_HOOK_OK.exchange(true)) emit("kelv:capture-health", {{"inputHook", true}});
  if (!ACTIVE.load()) return;

  const int64_t now = platform::clock().wall_secs();
  const int64_t prev = LAST_INPUT.exchange(now);
  // Ends an announced away span (emitting "kelv:idle-ended") before the second is recorded.
  close_away_span(prev, now);

  std::lock_guard lock(CAPTURE_LOCK);
  if (CAPTURE) add_second(is_keyboard ? CAPTURE->keyboard_secs : CAPTURE->mouse_secs, now);
}

void run_input_listener_attempts(int attempts) {
  int failures = 0;
  for (int run = 0; attempts < 0 || run < attempts; ++run) {
    run_hook_once();
    if (INPUT_HOOK_OK.exchange(false)) emit("kelv:capture-health", {{"inputHook", false}});
    // The delay keeps growing and is never reset, also after a long stretch in which the hook
    // worked.
    if (failures < 7) ++failures;
    platform::clock().sleep_for(listener_retry_delay(failures));
  }
}

void run_input_listener() {
  run_input_listener_attempts(-1);
  std::terminate();  // unreachable: the loop above runs forever
}

}  // namespace kelv::capture
