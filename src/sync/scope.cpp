#include "sync/scope.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "util/crypto.h"

namespace kelv::scope {
namespace {
std::optional<std::string> user_id_of(const std::string& token) {
  const auto dot = token.find('.');
  if (dot == std::string::npos) return std::nullopt;
  const auto end = token.find('.', dot + 1);
  std::string_view seg(token.data() + dot + 1,
                       (end == std::string::npos ? token.size() : end) - dot - 1);
  while (!seg.empty() && seg.back() == '=') seg.remove_suffix(1);
  auto bytes = util::base64url_decode_strict(seg);
  if (!bytes) return std::nullopt;
  auto j = nlohmann::json::parse(*bytes, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  auto it = j.find("userId");
  if (it == j.end() || !it->is_string()) return std::nullopt;
  auto id = it->get<std::string>();
  if (id.empty()) return std::nullopt;
  return id;
}
}  // namespace

std::string key_from_token(const std::string& token) {
  const auto material = user_id_of(token).value_or(token);
  const auto digest = util::sha256(material);
  return util::hex_lower(digest.data(), 8);
}

std::filesystem::path queue_dir(const std::filesystem::path& base, const std::string& key) {
  return base / "users" / key / "queue";
}
}  // namespace kelv::scope
