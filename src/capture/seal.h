// The rules of sealing a block: the record's percentages, clocks and idle seconds from what the
// block recorded, and its chain hash (capture::Engine::finalize_block takes the record out of
// the session and hands it to the block sink).
//
// Crash safety: the sink puts a sealed block on disk in the queue before the chain head moves
// past it, and the chain head is the only thing a restart resumes from. A crash at any moment
// therefore leaves either a chain head that still points at the block's position — and the
// block, if it was queued, is recognised and chained after rather than sealed a second time
// (record::chain_position) — or a chain head past a block that is safely queued or on the
// service. Pure; thread-safe.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "capture/clock.h"
#include "record/block.h"

namespace kelv::capture {

using record::BlockPayload;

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

}  // namespace kelv::capture
