#include "record/chain.h"

#include <nlohmann/json.hpp>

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
  if (queue_dir.empty() || !is_safe_member_name(chain_file_name(session_id))) return at;
  if (auto head = read_chain_head(queue_dir, session_id); head && head->seq > at.seq) at = *head;
  for (;;) {
    auto text = read_queue_file(queue_dir / block_file_name(block_base(session_id, at.seq)));
    if (!text) return at;
    const json j = json::parse(*text, nullptr, false);
    if (!j.is_object() || util::string_member(j, "sessionId") != session_id) return at;
    const json block = j.contains("block") ? j["block"] : json();
    const std::string hash = util::string_member(block, "hash");
    if (hash.empty() || util::string_member(block, "prevHash") != at.prev_hash ||
        !block.contains("sequenceNo") || block["sequenceNo"] != at.seq)
      return at;
    at.prev_hash = hash;
    if (at.seq == UINT32_MAX) return at;
    ++at.seq;
  }
}

}  // namespace kelv::record
