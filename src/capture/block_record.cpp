#include "capture/block_record.h"

namespace kelv::capture {
using nlohmann::json;

json to_json(const BlockPayload& b) {
  json j = {
      {"blockStart", b.block_start},
      {"blockEnd", b.block_end},
      {"keyboardPct", b.keyboard_pct},
      {"mousePct", b.mouse_pct},
      {"activityPct", b.activity_pct},
      {"idleSeconds", b.idle_seconds},
      {"sequenceNo", b.sequence_no},
      {"prevHash", b.prev_hash},
      {"hash", b.hash},
      {"creditedSeconds", b.credited_seconds},
      {"suspendedSeconds", b.suspended_seconds},
      {"clockSkewSeconds", b.clock_skew_seconds},
      {"pauseDefinitionSecs", b.pause_definition_secs},
      {"syntheticInputSecs", b.synthetic_input_secs},
  };
  if (b.jiggler_process) j["jigglerProcess"] = *b.jiggler_process;
  return j;
}

namespace {
json usage_json(const UsagePairs& pairs, const char* name_member) {
  json arr = json::array();
  for (const auto& [name, secs] : pairs) arr.push_back({{name_member, name}, {"seconds", secs}});
  return arr;
}
}  // namespace

std::string block_file_text(const BlockFile& f) {
  json shots = json::array();
  for (const auto& s : f.shots)
    shots.push_back({{"file", s.file}, {"monitorIndex", s.monitor_index}, {"takenAt", s.taken_at}});
  json j = {
      {"appUsage", usage_json(f.app_usage, "appName")},
      {"block", to_json(f.block)},
      {"blur", f.blur},
      {"seq", f.seq},
      {"sessionId", f.session_id},
      {"shots", std::move(shots)},
      {"urlUsage", usage_json(f.url_usage, "domain")},
  };
  // Names that are not valid UTF-8 (an application name from the window system) are written
  // with U+FFFD rather than failing the whole block.
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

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

std::string block_base(const std::string& session_id, uint32_t seq) {
  return session_id + "-" + std::to_string(seq);
}
std::string block_file_name(const std::string& base) {
  return "block-" + base + ".json";
}
std::string shot_file_name(const std::string& base, size_t index) {
  return "shot-" + base + "-" + std::to_string(index) + ".webp";
}
std::string chain_file_name(const std::string& session_id) {
  return "chain-" + session_id + ".json";
}

}  // namespace kelv::capture
