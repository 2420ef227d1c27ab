#include "capture/tick.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <vector>

#include "capture/os_idle.h"
#include "capture/seal.h"
#include "capture/session.h"
#include "capture/shots.h"
#include "platform/active_window.h"
#include "platform/clock.h"
#include "util/time_text.h"

namespace kelv::capture {
namespace {

std::atomic<void (*)(bool)> g_sealer{&finalize_block};

void seal_block() {
  g_sealer.load()(false);
}

// Trims ASCII white space and the other spaces a window title may carry at its ends.
std::string trimmed(const std::string& s) {
  constexpr const char* kSpace = " \t\n\r\f\v";
  const size_t b = s.find_first_not_of(kSpace);
  if (b == std::string::npos) return {};
  const size_t e = s.find_last_not_of(kSpace);
  return s.substr(b, e - b + 1);
}

// The usage key of the window in front: its application name, else its title; none when both
// are blank or there is no window.
std::string usage_key() {
  auto w = platform::active_window().lookup();
  if (!w) return {};
  std::string key = trimmed(w->app_name);
  if (key.empty()) key = trimmed(w->title);
  return key;
}

// Whole seconds from `start_ns` to `now_ns`, truncated toward zero.
int64_t whole_secs_between(int64_t start_ns, int64_t now_ns) {
  const __int128 d = static_cast<__int128>(now_ns) - start_ns;
  const __int128 s = d / 1000000000;
  if (s > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (s < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(s);
}

// The block's age, in whole seconds. Normally its wall-clock age; when the wall clock was set
// back, the boot-time clock (which no one can set) still ends the block on time instead of
// stretching it by the size of the jump.
int64_t block_age_secs(const Capture& c, platform::Clock& clk) {
  const int64_t wall_age = whole_secs_between(c.block_start_ns, clk.wall_nanos());
  const uint64_t boot_now = clk.boottime_nanos();
  if (c.block_clock.boot_ns == 0 || boot_now < c.block_clock.boot_ns) return wall_age;
  const auto boot_age = static_cast<int64_t>((boot_now - c.block_clock.boot_ns) / 1000000000);
  return std::max(wall_age, boot_age);
}

}  // namespace

std::string iso_of_second(int64_t s) {
  std::optional<std::string> text;
  if (s > std::numeric_limits<int64_t>::min() / 1000 &&
      s < std::numeric_limits<int64_t>::max() / 1000)
    text = util::rfc3339_from_millis(s * 1000);
  if (!text) text = util::rfc3339_from_nanos(platform::clock().wall_nanos());
  return text.value_or("1970-01-01T00:00:00.000Z");
}

void set_block_sealer_for_tests(void (*sealer)(bool)) {
  g_sealer.store(sealer ? sealer : &finalize_block);
}

void close_away_span(int64_t prev_input, int64_t now) {
  const bool was = IDLE_NOTIFIED.exchange(false);
  // Input that arrives while no idle event was sent never deducts anything.
  if (prev_input >= now || prev_input <= 0 || !was) return;
  const int64_t a = AWAY_ACCOUNTED_TO.load();
  if (a >= now) return;
  const int64_t m = std::max(a, prev_input);
  if (m >= now) return;
  AWAY_SECS.fetch_add(now - m);
  AWAY_ACCOUNTED_TO.store(now);
  emit("kelv:idle-ended", {{"deductedSecs", now - m},
                           {"fromISO", iso_of_second(prev_input)},
                           {"minutes", (now - prev_input) / 60},
                           {"toISO", iso_of_second(now)}});
}

void tick() {
  if (!ACTIVE.load()) return;
  auto& clk = platform::clock();

  // Sleep of the machine or a forward jump of the wall clock.
  const int64_t now = clk.wall_secs();
  const int64_t prev = LAST_TICK_WALL.exchange(now);
  const int64_t gap = now - prev;
  if (prev > 0 && gap >= 121) {
    emit("kelv:resumed", {{"gapSecs", gap}});
    const int64_t a = AWAY_ACCOUNTED_TO.load();
    if (a < now) {
      const int64_t m = std::max(prev, a);
      if (m < now) {
        AWAY_SECS.fetch_add(now - m);
        AWAY_ACCOUNTED_TO.store(now);
        emit("kelv:idle-ended", {{"deductedSecs", now - m},
                                 {"fromISO", iso_of_second(prev)},
                                 {"minutes", gap / 60},
                                 {"toISO", iso_of_second(now)}});
      }
    }
    IDLE_NOTIFIED.store(false);
    LAST_INPUT.store(now);
    // The gap is closed inside its own block.
    seal_block();
  }

  if (auto elapsed = live_elapsed_secs()) emit("kelv:tick", {{"elapsedSecs", *elapsed}});

  // While the hook is not trusted, the desktop's own idle time is the source of activity.
  if (!HOOK_SEEN_INPUT.load() || !INPUT_HOOK_OK.load()) {
    const os_idle::Probe p = os_idle::idle_millis_within(1);
    if (p.ok && p.idle_ms <= 1500 && ACTIVE.load()) {
      const int64_t old = LAST_INPUT.exchange(now);
      if (old != now) close_away_span(old, now);
      std::lock_guard lock(CAPTURE_LOCK);
      if (CAPTURE) CAPTURE->probe_active_secs.insert(now);
    }
  }

  int64_t idle_for = now - LAST_INPUT.load();

  std::string key;
  if (idle_for < 3) key = usage_key();

  int64_t threshold = 300;
  {
    std::lock_guard lock(CAPTURE_LOCK);
    if (CAPTURE) threshold = CAPTURE->idle_secs;
  }

  // Idle decision: the desktop's idle time confirms or shortens the hook's.
  const bool hook_seen = HOOK_SEEN_INPUT.load();
  const os_idle::Probe p = os_idle::idle_millis_within(5);
  bool decided = true;
  if (p.ok) {
    idle_for = std::min(idle_for, p.idle_ms / 1000);
  } else if (!hook_seen) {
    // Neither source can tell idleness; a hook that never delivered anything in two minutes is
    // taken for dead.
    decided = false;
    if (idle_for >= 120 && INPUT_HOOK_OK.exchange(false))
      emit("kelv:capture-health", {{"inputHook", false}});
  }
  if (decided && idle_for >= threshold && !IDLE_NOTIFIED.exchange(true))
    emit("kelv:idle", {{"minutes", idle_for / 60}});

  std::vector<int64_t> due;
  int64_t age = 0, block_secs = 0;
  {
    std::lock_guard lock(CAPTURE_LOCK);
    if (!CAPTURE) return;
    Capture& c = *CAPTURE;
    if (!key.empty()) ++c.app_usage[key];
    age = block_age_secs(c, clk);
    for (int64_t offset : c.planned_shots) {
      if (offset > age) break;
      if (c.fired_shots.insert(offset).second) due.push_back(offset);
    }
    block_secs = c.block_secs;
  }

  if (!due.empty()) take_screenshots(due);
  if (age >= block_secs) seal_block();
}

}  // namespace kelv::capture
