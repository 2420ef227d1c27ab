// `SYNC`, the sync state: the token and endpoint the uploads use, the outcome of the last upload
// attempt and the backoff that follows failures. sync::SyncStatus holds the one instance; these
// are its value types and rules. Pure; thread-safe.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "record/service_auth.h"
#include "sync/error.h"

namespace kelv::sync {

struct SyncState {
  record::ServiceAuth auth;  // an empty token: signed out
  std::optional<std::string> last_synced_at;
  std::optional<SyncError> last_error;
  // Set while sealed blocks cannot be written to the queue; shown as `lastError` before any
  // upload error, since tracked time is at stake.
  std::optional<SyncError> disk_error;
  // Blocks the service refused for good in this run (set aside, never posted again), and the
  // tracked time they hold: the member is told once, and the status keeps saying so.
  uint32_t refused_blocks = 0;
  uint64_t refused_seconds = 0;
  // Screenshots of blocks kept in memory that were let go to bound the memory they take, in this
  // run; saturating.
  uint64_t shots_dropped = 0;
  int64_t next_attempt_at = 0;  // Unix seconds; no attempt starts before
  uint32_t failures = 0;        // failed attempts in a row, saturating
};

// What a pass may use: where and as whom to send, and the failures, when an attempt is due now.
struct AttemptTicket {
  record::ServiceAuth auth;
  uint32_t failures = 0;
};

// The wait after the `failures`-th failure in a row: 30·2^(failures−1) seconds capped at 300,
// times `jitter` (drawn from [0.8, 1.2)), truncated to whole seconds.
int64_t backoff_secs(uint32_t failures, double jitter);

// The jitter factor in [0.8, 1.2) for a uniform draw `unit` from [0, 1).
double jitter_from(double unit);

}  // namespace kelv::sync
