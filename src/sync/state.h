// `SYNC`, the one sync state of the process: the token and endpoint the uploads use, the
// outcome of the last upload attempt and the backoff that follows failures; and
// "kelv:sync-state", which tells the page about it. Thread-safe. Lock order: the emit lock,
// then CURRENT, then SYNC; no other lock is taken while SYNC is held.
#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace kelv::sync {

struct SyncState {
  std::string token;  // empty: signed out
  std::string backend;
  std::optional<std::string> last_synced_at;
  std::optional<std::string> last_error;
  int64_t next_attempt_at = 0;  // Unix seconds; no attempt starts before
  uint32_t failures = 0;        // failed attempts in a row, saturating
};

// Records the outcome of an upload attempt (success clears the backoff, failure extends it),
// then announces the state.
void note_attempt_result(bool ok, std::optional<std::string> error);

// Announces "kelv:sync-state" with pending, lastSyncedAt, online, lastError in that order.
// Does nothing before the sync loop has stored the application handle.
void emit_state();

// The payload of "kelv:sync-state" for `pending` queued blocks.
nlohmann::ordered_json sync_state_payload(uint32_t pending);

// The wait after the `failures`-th failure in a row: 30·2^(failures−1) seconds capped at 300,
// times `jitter` (drawn from [0.8, 1.2)), truncated to whole seconds.
int64_t backoff_secs(uint32_t failures, double jitter);
// A jitter factor in [0.8, 1.2) from the process's random source.
double draw_jitter();

// A copy of `SYNC`.
SyncState sync_state();
// What a pass may use: token, backend and failures, when an attempt is due now.
struct AttemptTicket {
  std::string token;
  std::string backend;
  uint32_t failures = 0;
};
std::optional<AttemptTicket> attempt_due(int64_t now_secs);

// Test support: `SYNC` back to its initial value.
void reset_sync_state_for_tests();

}  // namespace kelv::sync
