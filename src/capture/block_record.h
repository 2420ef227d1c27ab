// The sealed block record (`BlockPayload`) and the three kinds of queue file it leaves behind:
// the block file, its screenshot files and the chain head. Pure formatting and parsing;
// thread-safe.
//
// Every object is produced through nlohmann::json, whose members come out in ascending order of
// their names at every level; the chain head alone keeps its two members in the order seq,
// prev_hash.
#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelv::capture {

struct BlockPayload {
  std::string block_start;  // RFC 3339 UTC, three fraction digits, "Z"
  std::string block_end;
  double keyboard_pct = 0;
  double mouse_pct = 0;
  double activity_pct = 0;
  int64_t idle_seconds = 0;
  uint32_t sequence_no = 0;
  std::string prev_hash;
  std::string hash;
  std::optional<std::string> jiggler_process;  // left out of the JSON entirely when none
  uint64_t credited_seconds = 0;
  uint64_t suspended_seconds = 0;
  int64_t clock_skew_seconds = 0;
  int64_t pause_definition_secs = 3;
  int64_t synthetic_input_secs = 0;
};

nlohmann::json to_json(const BlockPayload& b);

using UsagePairs = std::vector<std::pair<std::string, int64_t>>;

// One screenshot file written next to a queued block.
struct QueuedShot {
  std::string file;  // file name in the same directory
  uint32_t monitor_index = 0;
  std::string taken_at;
};

struct BlockFile {
  UsagePairs app_usage;
  BlockPayload block;
  bool blur = false;
  uint32_t seq = 0;
  std::string session_id;
  std::vector<QueuedShot> shots;
  UsagePairs url_usage;
};

// The compact JSON text of a block file.
std::string block_file_text(const BlockFile& f);

struct ChainHead {
  uint32_t seq = 0;
  std::string prev_hash;
};

// {"seq":N,"prev_hash":"..."}, compact.
std::string chain_head_text(const ChainHead& h);
// Reads a chain head; extra members and member order do not matter. None when the text is not
// such an object, `seq` is not an unsigned 32-bit number or `prev_hash` is missing or empty.
std::optional<ChainHead> parse_chain_head(const std::string& text);

// File names in a queue directory. `base` is session id + "-" + seq.
std::string block_base(const std::string& session_id, uint32_t seq);
std::string block_file_name(const std::string& base);
std::string shot_file_name(const std::string& base, size_t index);
std::string chain_file_name(const std::string& session_id);

}  // namespace kelv::capture
