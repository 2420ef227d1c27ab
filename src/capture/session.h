// Module `capture`, the session: the one `Capture` record that exists while tracking is on, the
// process-wide flags and counters the capture threads share, `begin_capture`/`end`, the live
// elapsed time, and `emit` for capture events.
//
// Thread-safe. Lock order: `SYS` before `CAPTURE`. No capture code emits while holding `CAPTURE`.
#pragma once
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "capture/clock.h"
#include "platform/app_handle.h"

namespace kelv::capture {

// One screenshot taken in the current block and not yet sealed.
struct PendingShot {
  std::string bytes;       // encoded WebP
  int64_t taken_at_ns;     // UTC, nanoseconds since the epoch
  uint32_t monitor_index;  // position in the monitor list; 0 on the GNOME path
};

struct BeginArgs {
  std::string token;
  std::string backend;
  std::string session_id;
  uint32_t screenshots_per_block = 0;
  bool blur = false;
  int64_t idle_minutes = 0;
  std::optional<int64_t> base_elapsed_secs;
};

struct Capture {
  std::string token;
  std::string backend;
  std::string session_id;
  std::string prev_hash;  // "GENESIS" or the previous block's hash
  uint32_t seq = 0;
  uint32_t shots_per_block = 0;
  bool blur = false;
  int64_t idle_secs = 0;
  int64_t block_secs = 600;
  int64_t base_elapsed = 0;
  uint64_t started_mono_ns = 0;  // monotonic instant of creation
  int64_t block_start_ns = 0;    // UTC nanoseconds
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
  static Capture create(const Params& p);
};

// ---- Process-wide state ------------------------------------------------------------------------
extern std::mutex CAPTURE_LOCK;
extern std::optional<Capture> CAPTURE;  // guarded by CAPTURE_LOCK
extern std::atomic<bool> ACTIVE;
extern std::atomic<int64_t> LAST_INPUT;
extern std::atomic<int64_t> LAST_TICK_WALL;
extern std::atomic<int64_t> AWAY_SECS;
extern std::atomic<int64_t> AWAY_ACCOUNTED_TO;
extern std::atomic<bool> IDLE_NOTIFIED;
extern std::atomic<bool> HOOK_SEEN_INPUT;
extern std::atomic<bool> INPUT_HOOK_OK;
extern std::atomic<bool> SHOTS_OK;

// ---- Rules -------------------------------------------------------------------------------------
// Block length from the value of KELV_BLOCK_SECS (none when unset or not valid text): 600 unless
// the whole text is a signed decimal integer, which is clamped to 30..3600.
int64_t block_secs_from_env_value(const char* value);
int64_t block_secs_from_env();
// `idleMinutes` clamped to 1..60, in seconds.
int64_t idle_secs_from_minutes(int64_t idle_minutes);
// `baseElapsedSecs` when present and above 0, else 0.
int64_t base_elapsed_from(std::optional<int64_t> base);
// Whether `backend` is exactly one of the two allowed service origins.
bool backend_allowed(const std::string& backend);
// Session ids name files: 1..128 characters of ASCII letters, digits, '-' and '_'.
bool session_id_valid(const std::string& session_id);

// ---- Operations --------------------------------------------------------------------------------

// Starts (or restarts) a session. Errors: "backend not allowed", "missing token",
// "invalid session id", "no queue dir for this account".
std::expected<void, std::string> begin_capture(const platform::AppHandle& app,
                                               const BeginArgs& args);
// Seals the last block as final and drops the session. Safe to call with no session.
void end();
// base_elapsed + monotonic seconds since start − AWAY_SECS, floored at 0; none with no session.
std::optional<int64_t> live_elapsed_secs();
// Gives away time back: lowers AWAY_SECS by `secs` (> 0), never below 0.
void keep_away_time(int64_t secs);
// Stores the handle and starts the input listener and ticker threads (once per process).
void spawn_workers(platform::AppHandlePtr app);
// Sends an event to the page through the stored handle; dropped when none is stored.
void emit(std::string_view name, const nlohmann::json& payload);

// Test support: drops the session and resets every flag and counter to its initial value.
void reset_for_tests();

}  // namespace kelv::capture

namespace kelv::capture {
// Test support: stores a handle for emit() without starting the worker threads.
void set_app_handle_for_tests(platform::AppHandlePtr app);
}  // namespace kelv::capture
