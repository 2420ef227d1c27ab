// Reading members of JSON objects that came from files or the network, where any member may be
// missing or of the wrong type. Pure; thread-safe.
#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace kelv::util {

// `j[member]` as an unsigned number kept to its low 32 bits; 0 when missing or not unsigned.
inline uint32_t low_u32(const nlohmann::json& j, const char* member) {
  if (!j.is_object()) return 0;
  const auto it = j.find(member);
  if (it == j.end() || !it->is_number_unsigned()) return 0;
  return static_cast<uint32_t>(it->get<uint64_t>() & 0xFFFFFFFFu);
}

// `j[member]` as a string; empty when missing or not a string.
inline std::string string_member(const nlohmann::json& j, const char* member) {
  if (!j.is_object()) return {};
  const auto it = j.find(member);
  if (it == j.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

}  // namespace kelv::util
