#include "capture/tick.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <vector>

#include "capture/engine.h"
#include "capture/os_idle.h"
#include "util/thread_annotations.h"
#include "util/time_text.h"
#include "util/utf8.h"

namespace kelv::capture {
namespace {

// Trims ASCII white space and the other spaces a window title may carry at its ends.
std::string_view trimmed(std::string_view s) {
  constexpr const char* kSpace = " \t\n\r\f\v";
  const size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  const size_t e = s.find_last_not_of(kSpace);
  return s.substr(b, e - b + 1);
}

// Whole seconds from `start_ns` to `now_ns`, truncated toward zero.
int64_t whole_secs_between(int64_t start_ns, int64_t now_ns) {
  const __int128 d = static_cast<__int128>(now_ns) - start_ns;
  const __int128 s = d / 1000000000;
  if (s > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (s < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(s);
}

}  // namespace

std::string iso_of_second(int64_t s, int64_t fallback_ns) {
  std::optional<std::string> text;
  if (s > std::numeric_limits<int64_t>::min() / 1000 &&
      s < std::numeric_limits<int64_t>::max() / 1000)
    text = util::rfc3339_from_millis(s * 1000);
  if (!text) text = util::rfc3339_from_nanos(fallback_ns);
  return text.value_or("1970-01-01T00:00:00.000Z");
}

std::string Engine::iso_of(int64_t s) {
  return iso_of_second(s, deps_.clock.wall_nanos());
}

std::string usage_key_of(std::string_view app_name, std::string_view title) {
  std::string_view key = trimmed(app_name);
  if (key.empty()) key = trimmed(title);
  // Made valid before it is cut, as a replacement character takes more bytes than what it
  // replaces. A character that starts within the limit ends within 3 bytes after it, so only
  // that much of a long title is read each second.
  key = key.substr(0, kMaxUsageNameBytes + 3);
  return util::truncate_utf8(util::lossy_utf8(key), kMaxUsageNameBytes);
}

// The usage key of the window in front; none when there is no window. Bounded here, where the
// key is made, so it holds whatever the active-window source is.
std::string Engine::usage_key() {
  auto w = deps_.active_window.lookup();
  if (!w) return {};
  return usage_key_of(w->app_name, w->title);
}

void Engine::close_away_span(int64_t prev_input, int64_t now) {
  const bool was = idle_notified_.exchange(false);
  // Input that arrives while no idle event was sent never deducts anything.
  if (prev_input >= now || prev_input <= 0 || !was) return;
  const int64_t deducted = away_.account(prev_input, now);
  if (deducted == 0) return;
  emit(platform::events::kIdleEnded, {{"deductedSecs", deducted},
                                      {"fromISO", iso_of(prev_input)},
                                      {"minutes", (now - prev_input) / 60},
                                      {"toISO", iso_of(now)}});
}

os_idle::Source Engine::wayland_activity(int64_t now) {
  const os_idle::Probe p = idle_probe_.idle_millis_within(1);
  const int64_t now_ns = timeline_now_ns();
  const int64_t now_ms = now_ns / 1000000 - (now_ns % 1000000 < 0);
  const int64_t since_last =
      last_sample_ms_ != 0 && now_ms > last_sample_ms_ ? now_ms - last_sample_ms_ : 1000;
  last_sample_ms_ = now_ms;
  if (!p.ok) return os_idle::Source::Unknown;
  // The idle time starts again from zero at each input. Shorter than the time since the last
  // sample, it says input came in between, in the second in which it was reset; that second is
  // recorded, so input the X11 hook also saw in an XWayland window is the same second, counted
  // once.
  if (p.idle_ms >= std::max<int64_t>(since_last, 1000) || !active_.load()) return p.source;
  const int64_t reset_ms = now_ms - p.idle_ms;
  const int64_t second = std::min(reset_ms / 1000 - (reset_ms % 1000 < 0), now);
  int64_t old = last_input_.load();
  // Never moves the last input back past what the hook has already seen.
  while (old < second && !last_input_.compare_exchange_weak(old, second)) {
  }
  if (old < second) close_away_span(old, second);
  util::MutexLock lock(capture_lock_);
  // Input from before the block (the first sample of a session looks back as far as the last
  // sample of the one before) is not this block's activity.
  if (capture_ && second >= capture_->block_start_ns / 1000000000)
    capture_->probe_active_secs.insert(second);
  return p.source;
}

void Engine::announce_activity_source(os_idle::Source source) {
  const int v = static_cast<int>(source);
  if (activity_source_.exchange(v) == v) return;
  const char* name = source == os_idle::Source::Mutter        ? "mutter"
                     : source == os_idle::Source::ScreenSaver ? "screensaver"
                     : source == os_idle::Source::Compositor  ? "compositor"
                                                              : "hook";
  emit(platform::events::kCaptureHealth, {{"activitySource", name}});
}

void Engine::tick() {
  if (!active_.load()) return;

  // Sleep of the machine. The session's timeline runs on through a sleep, so two ticks far
  // apart on it mean the machine slept between them. A wall clock set forward or back moves no
  // tick: it is the block's skew, not time away.
  const int64_t now = floor_secs(timeline_now_ns());
  const int64_t prev = last_tick_.exchange(now);
  const int64_t gap = now - prev;
  if (prev > 0 && gap >= 121) {
    emit(platform::events::kResumed, {{"gapSecs", gap}});
    if (const int64_t deducted = away_.account(prev, now); deducted > 0)
      emit(platform::events::kIdleEnded, {{"deductedSecs", deducted},
                                          {"fromISO", iso_of(prev)},
                                          {"minutes", gap / 60},
                                          {"toISO", iso_of(now)}});
    idle_notified_.store(false);
    last_input_.store(now);
    // The gap is closed inside its own block.
    finalize_block(false);
  }

  if (auto elapsed = live_elapsed_secs())
    emit(platform::events::kTick, {{"elapsedSecs", *elapsed}});

  // On a Wayland session the X11 hook sees only XWayland windows, so the desktop's own idle time
  // is the primary source of activity; elsewhere it stands in while the hook is not trusted.
  const bool wayland = platform::is_wayland(deps_.desktop);
  os_idle::Source source = os_idle::Source::Unknown;
  if (wayland) {
    source = wayland_activity(now);
  } else if (!hook_seen_input_.load() || !input_hook_ok_.load()) {
    const os_idle::Probe p = idle_probe_.idle_millis_within(1);
    if (p.ok) source = p.source;
    if (p.ok && p.idle_ms <= 1500 && active_.load()) {
      const int64_t old = last_input_.exchange(now);
      if (old != now) close_away_span(old, now);
      util::MutexLock lock(capture_lock_);
      if (capture_) capture_->probe_active_secs.insert(now);
    }
  }
  announce_activity_source(source);

  int64_t idle_for = now - last_input_.load();

  // The window in front is known only through the X server, which on Wayland sees XWayland
  // windows alone: nothing is recorded there rather than a wrong name.
  std::string key;
  if (idle_for < 3 && !wayland) key = usage_key();

  int64_t threshold = 300;
  {
    util::MutexLock lock(capture_lock_);
    if (capture_) threshold = capture_->idle_secs;
  }

  // Idle decision: the desktop's idle time confirms or shortens the hook's.
  const bool hook_seen = hook_seen_input_.load();
  const os_idle::Probe p = idle_probe_.idle_millis_within(5);
  bool decided = true;
  if (p.ok) {
    idle_for = std::min(idle_for, p.idle_ms / 1000);
  } else if (!hook_seen) {
    // Neither source can tell idleness; a hook that never delivered anything in two minutes is
    // taken for dead.
    decided = false;
    if (idle_for >= 120 && input_hook_ok_.exchange(false))
      emit(platform::events::kCaptureHealth, {{"inputHook", false}});
  }
  if (decided && idle_for >= threshold && !idle_notified_.exchange(true))
    emit(platform::events::kIdle, {{"minutes", idle_for / 60}});

  std::vector<int64_t> due;
  int64_t age = 0, block_secs = 0;
  {
    util::MutexLock lock(capture_lock_);
    if (!capture_) return;
    Capture& c = *capture_;
    if (!key.empty()) ++c.app_usage[key];
    // The time that really passed: a block ends after its length however the wall clock moved.
    age = whole_secs_between(c.block_start_ns, c.timeline_ns(deps_.clock));
    for (int64_t offset : c.planned_shots) {
      if (offset > age) break;
      if (c.fired_shots.insert(offset).second) due.push_back(offset);
    }
    block_secs = c.block_secs;
  }

  if (!due.empty()) take_screenshots(due);
  if (age >= block_secs) finalize_block(false);
}

}  // namespace kelv::capture
