// Module `record`: the sealed block record (`BlockPayload`) and its JSON, the block file that
// queues it with its screenshots and usage, the names of the queue files, and the hash that
// chains each block to the one before. Pure formatting and parsing with no state and no
// threads; thread-safe.
//
// Every object is produced through nlohmann::json, whose members come out in ascending order of
// their names at every level.
#pragma once
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelv::record {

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

// SHA-256 (lower-case hex) of `prev_hash` followed by
// "session|seq|blockStart|blockEnd|kb|mouse|activity|idle" with two-decimal percentages.
std::string chain_hash(const std::string& prev_hash, const BlockPayload& b,
                       const std::string& session_id);

using UsagePairs = std::vector<std::pair<std::string, int64_t>>;

// A usage map (name → seconds) as the ordered list a block carries.
template <typename Map>
UsagePairs usage_pairs(const Map& m) {
  return UsagePairs(m.begin(), m.end());
}

// [{name_member: name, "seconds": n}, ...], as block files and the service carry usage.
nlohmann::json usage_json(const UsagePairs& pairs, const char* name_member);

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

// File names in a queue directory. `base` is session id + "-" + seq.
std::string block_base(const std::string& session_id, uint32_t seq);
std::string block_file_name(const std::string& base);
std::string shot_file_name(const std::string& base, size_t index);
std::string chain_file_name(const std::string& session_id);

// The sibling "shots" of a queue directory, where the member's local screenshot copies live.
std::filesystem::path shots_dir_of(const std::filesystem::path& queue_dir);

bool is_block_file_name(const std::string& name);  // "block-" … ".json"
bool is_shot_file_name(const std::string& name);   // "shot-" … ".webp"

// Whether a name found inside a block file may be used as a file of the same directory: not
// empty, no path separator, no "..". Anything else is skipped — never read, sent or deleted —
// so a crafted block file cannot reach outside its queue directory.
bool is_safe_member_name(const std::string& name);

}  // namespace kelv::record
