#include "record/chain.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "record/block.h"
#include "record/queue_file.h"
#include "util/json_members.h"

namespace kelv::record {
using nlohmann::json;

std::string chain_head_text(const ChainHead& h) {
  nlohmann::ordered_json j;
  j["seq"] = h.seq;
  j["prev_hash"] = h.prev_hash;
  return j.dump();
}

std::optional<ChainHead> parse_chain_head(const std::string& text) {
  const json j = json::parse(text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  const auto seq = j.find("seq");
  const auto prev = j.find("prev_hash");
  if (seq == j.end() || !seq->is_number_unsigned() || prev == j.end() || !prev->is_string())
    return std::nullopt;
  const auto n = seq->get<uint64_t>();
  auto p = prev->get<std::string>();
  if (n > UINT32_MAX || p.empty()) return std::nullopt;
  return ChainHead{static_cast<uint32_t>(n), std::move(p)};
}

std::optional<ChainHead> read_chain_head(const std::filesystem::path& queue_dir,
                                         const std::string& session_id) {
  const std::string name = chain_file_name(session_id);
  if (queue_dir.empty() || !is_safe_member_name(name)) return std::nullopt;
  auto text = read_queue_file(queue_dir / name);
  if (!text) return std::nullopt;
  return parse_chain_head(*text);
}

ChainHead chain_position(const std::filesystem::path& queue_dir, const std::string& session_id,
                         ChainHead at) {
  return chain_position(std::vector<std::filesystem::path>{queue_dir}, session_id, std::move(at));
}

ChainHead chain_position(const std::vector<std::filesystem::path>& queue_dirs,
                         const std::string& session_id, ChainHead at) {
  if (!is_safe_member_name(chain_file_name(session_id))) return at;
  std::vector<std::filesystem::path> dirs;
  for (const auto& d : queue_dirs)
    if (!d.empty()) dirs.push_back(d);
  for (const auto& d : dirs)
    if (auto head = read_chain_head(d, session_id); head && head->seq > at.seq) at = *head;
  // The block sealed at the current position, from whichever place holds it.
  const auto queued_at = [&](const ChainHead& pos) -> std::optional<std::string> {
    const std::string name = block_file_name(block_base(session_id, pos.seq));
    for (const auto& d : dirs) {
      auto text = read_queue_file(d / name);
      if (!text) continue;
      const json j = json::parse(*text, nullptr, false);
      if (!j.is_object() || util::string_member(j, "sessionId") != session_id) continue;
      const json block = j.contains("block") ? j["block"] : json();
      const std::string hash = util::string_member(block, "hash");
      if (hash.empty() || util::string_member(block, "prevHash") != pos.prev_hash ||
          !block.contains("sequenceNo") || block["sequenceNo"] != pos.seq)
        continue;
      return hash;
    }
    return std::nullopt;
  };
  for (;;) {
    auto hash = queued_at(at);
    if (!hash) return at;
    at.prev_hash = std::move(*hash);
    if (at.seq == UINT32_MAX) return at;
    ++at.seq;
  }
}

}  // namespace kelv::record
