// The chain head file: where a session's hash chain continues after a restart. It names the
// next block's position (`seq`) and the hash it chains to (`prev_hash`). Reading only; the sync
// engine alone writes and moves it. Thread-safe (no state).
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kelv::record {

struct ChainHead {
  uint32_t seq = 0;
  std::string prev_hash;
  bool operator==(const ChainHead&) const = default;
};

// {"seq":N,"prev_hash":"..."}, compact, the two members in that order.
std::string chain_head_text(const ChainHead& h);
// Reads a chain head; extra members and member order do not matter. None when the text is not
// such an object, `seq` is not an unsigned 32-bit number or `prev_hash` is missing or empty.
std::optional<ChainHead> parse_chain_head(const std::string& text);

// The chain head file of `session_id` in `queue_dir`; none when it is missing or unreadable.
std::optional<ChainHead> read_chain_head(const std::filesystem::path& queue_dir,
                                         const std::string& session_id);

// Where the chain of `session_id` really stands, starting from `from`: the chain head on disk
// when it is further on, then past every queued block that was sealed at that very position from
// the same predecessor. A flush may have moved the chain head past a block that an interrupted
// run had queued, and a run may have ended after queueing a block but before moving the chain
// head; either way the chain continues after that block instead of sealing a second, different
// block at the same position.
ChainHead chain_position(const std::filesystem::path& queue_dir, const std::string& session_id,
                         ChainHead from);
// The same over every place that may hold the session's chain head and queued blocks (the
// account's queue and the spare queues its blocks go to when that one's disk refuses them): the
// furthest chain head of them all, then past every block queued in any of them at that position.
ChainHead chain_position(const std::vector<std::filesystem::path>& queue_dirs,
                         const std::string& session_id, ChainHead from);

}  // namespace kelv::record
