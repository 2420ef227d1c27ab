// Module `capture`, the session: the `Capture` record that exists while tracking is on, what a
// session starts from, and the rules for the start command's arguments. The record itself is
// owned by capture::Engine under its `capture_lock`. Pure; thread-safe.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "capture/clock.h"
#include "capture/error.h"
#include "platform/clock.h"
#include "record/sealed.h"

namespace kelv::capture {

using record::PendingShot;

struct BeginArgs {
  record::ServiceAuth auth;
  std::string session_id;
  uint32_t screenshots_per_block = 0;
  bool blur = false;
  int64_t idle_minutes = 0;
  std::optional<int64_t> base_elapsed_secs;
};

struct Capture {
  record::ServiceAuth auth;
  std::string session_id;
  std::string prev_hash;  // "GENESIS" or the previous block's hash
  uint32_t seq = 0;
  uint32_t shots_per_block = 0;
  bool blur = false;
  int64_t idle_secs = 0;
  int64_t block_secs = 600;
  int64_t base_elapsed = 0;
  // Boot-time instant of creation. The elapsed time counts a sleep too: a sleep is deducted as
  // away time (and the page may give it back), so it must not also be left out of the count.
  uint64_t started_boot_ns = 0;
  int64_t block_start_ns = 0;  // UTC nanoseconds, on the session's timeline (below)
  clock::ClockSample block_clock;
  std::filesystem::path queue_dir;
  std::vector<int64_t> planned_shots;
  std::set<int64_t> fired_shots;
  std::map<int64_t, uint32_t> shot_attempts;
  std::vector<PendingShot> pending_shots;
  std::set<int64_t> keyboard_secs;
  std::set<int64_t> mouse_secs;
  std::set<int64_t> probe_active_secs;
  std::set<int64_t> synthetic_secs;
  std::map<std::string, int64_t> app_usage;
  std::map<std::string, int64_t> url_usage;

  // What a session starts from: the command's arguments and what `begin_capture` found.
  struct Params {
    BeginArgs args;
    int64_t block_secs = 600;
    std::filesystem::path queue_dir;
    std::string prev_hash = "GENESIS";
    uint32_t seq = 0;
  };
  // `Capture::new`: reads the clocks once each and plans the first block's screenshots.
  static Capture create(const Params& p, platform::Clock& clock);

  // The block roll-over: the next block begins at `end_ns` / `end_clock`, the instant the
  // sealed one ended, with its chain position after `hash`, empty activity and usage, and a new
  // screenshot plan.
  void roll_over(int64_t end_ns, const clock::ClockSample& end_clock, const std::string& hash);

  // The session's timeline: UTC nanoseconds that move on with the time that really passed
  // since the block began (the boot-time clock, which runs through a sleep and which no one
  // sets), from the block's start. The wall clock may be set forward or back at any moment, by
  // the member or by NTP; everything recorded within a block (its input seconds, ticks,
  // screenshots and its end) is taken on this timeline instead, so it lies within the block's
  // range whatever the wall clock did, and the jump itself is the block's `clockSkewSeconds`.
  // A block ends where the next begins, so the timeline runs on unbroken through the session;
  // it starts from the wall clock when the session starts.
  //
  // Never before the block's start. When the boot-time clock cannot be read the wall clock
  // stands in, held at the block's start.
  int64_t timeline_ns_at(uint64_t boot_ns, int64_t wall_ns) const;
  // The same, read now from `clock`.
  int64_t timeline_ns(platform::Clock& clock) const {
    return timeline_ns_at(clock.boottime_nanos(), clock.wall_nanos());
  }
};

// Whole seconds of UTC nanoseconds, rounded down (the second an instant lies in).
constexpr int64_t floor_secs(int64_t ns) {
  return ns / 1000000000 - (ns % 1000000000 < 0);
}

// ---- Rules -------------------------------------------------------------------------------------
// Block length from the value of KELV_BLOCK_SECS (none when unset or not valid text): 600 unless
// the whole text is a signed decimal integer, which is clamped to 30..3600.
int64_t block_secs_from_env_value(const char* value);
int64_t block_secs_from_env();
// `idleMinutes` clamped to 1..60, in seconds.
int64_t idle_secs_from_minutes(int64_t idle_minutes);
// `baseElapsedSecs` when present and above 0, else 0.
int64_t base_elapsed_from(std::optional<int64_t> base);
// Session ids name files: 1..128 characters of ASCII letters, digits, '-' and '_'.
bool session_id_valid(const std::string& session_id);

// The checks of the start command, before anything changes. Errors: BackendNotAllowed,
// MissingToken, InvalidSessionId.
[[nodiscard]] std::expected<void, Error> check_begin_args(const BeginArgs& args);

}  // namespace kelv::capture
