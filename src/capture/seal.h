// Sealing a block: the record with its percentages, clocks and jiggler name, the SHA-256 chain
// hash, the chain head, and the hand-over to the service or the queue.
//
// Crash safety: a sealed block is on disk in the queue (screenshots first, then the block file,
// each written atomically) before the chain head moves past it, and the chain head is the only
// thing a restart resumes from. A crash at any moment therefore leaves either a chain head that
// still points at the block's position — and the block, if it was queued, is recognised and
// chained after rather than sealed a second time — or a chain head past a block that is safely
// queued or on the service. `SEAL_LOCK` serialises sealing with the flush's chain head updates.
//
// Thread-safe. Lock order: SEAL, then SYS, then CAPTURE. Network calls run with no lock but a
// directory's flush lock.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "capture/block_record.h"
#include "capture/clock.h"

namespace kelv::capture {

// Seals the current block of the running session. `final` marks the last block of a session:
// it is queued rather than posted and does not advance the chain head. A non-final seal does
// nothing once the session is no longer active (its last block belongs to `end`).
void finalize_block(bool final);

// What a block's record is computed from.
struct SealInput {
  std::string session_id;
  uint32_t seq = 0;
  std::string prev_hash;
  int64_t block_start_ns = 0;  // UTC
  clock::ClockSample start_clock;
  int64_t end_ns = 0;  // UTC
  clock::ClockSample end_clock;
  const std::set<int64_t>* keyboard_secs = nullptr;
  const std::set<int64_t>* mouse_secs = nullptr;
  const std::set<int64_t>* probe_active_secs = nullptr;
  const std::set<int64_t>* synthetic_secs = nullptr;
  std::optional<std::string> jiggler;
};

// The block record, hash included. Pure.
BlockPayload seal_block(const SealInput& in);

// A share of `n` seconds out of `length`, in percent, capped at 100 and rounded half away from
// zero to two decimals.
double share_pct(int64_t n, int64_t length);

// SHA-256 (lower-case hex) of `prev_hash` followed by
// "session|seq|blockStart|blockEnd|kb|mouse|activity|idle" with two-decimal percentages.
std::string chain_hash(const std::string& prev_hash, const BlockPayload& b,
                       const std::string& session_id);

// Moves the chain head of `session_id` in `dir` past a block that is leaving the queue, when
// the head still points at that block's position (its `seq` and `prev_hash`). Serialised with
// sealing.
void advance_chain_past(const std::filesystem::path& dir, const std::string& session_id,
                        uint32_t seq, const std::string& prev_hash, const std::string& hash);

}  // namespace kelv::capture
