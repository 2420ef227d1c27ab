#include "app/update/manifest.h"

#include <nlohmann/json.hpp>

#include "app/update/version.h"
#include "util/time_text.h"

namespace kelv::update {

using nlohmann::json;

std::expected<Manifest, std::string> parse_manifest(std::string_view text) {
  const json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object())
    return std::unexpected(std::string("the update manifest is not a JSON object"));
  Manifest m;
  const auto version = doc.find("version");
  if (version == doc.end() || !version->is_string())
    return std::unexpected(std::string("the update manifest has no version"));
  m.version = version->get<std::string>();
  // Some publishers write tags ("v1.2.3"); the version itself follows the "v".
  if (m.version.size() > 1 && m.version[0] == 'v') m.version.erase(0, 1);
  if (!plausible_version(m.version))
    return std::unexpected("the update manifest has an invalid version \"" +
                           version->get<std::string>() + "\"");
  if (const auto notes = doc.find("notes"); notes != doc.end() && !notes->is_null()) {
    if (!notes->is_string())
      return std::unexpected(std::string("the update manifest's notes are not text"));
    m.notes = notes->get<std::string>();
  }
  if (const auto date = doc.find("pub_date"); date != doc.end() && !date->is_null()) {
    if (!date->is_string() || !util::parse_rfc3339_millis(date->get<std::string>()))
      return std::unexpected(std::string("the update manifest's pub_date is not an RFC 3339 time"));
    m.pub_date = date->get<std::string>();
  }
  const auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object())
    return std::unexpected(std::string("the update manifest has no platforms"));
  for (const auto& [key, entry] : platforms->items()) {
    if (!entry.is_object() || !entry.contains("url") || !entry["url"].is_string() ||
        !entry.contains("signature") || !entry["signature"].is_string())
      return std::unexpected("the update manifest's platform \"" + key +
                             "\" needs a url and a signature");
    m.platforms[key] = {entry["url"].get<std::string>(), entry["signature"].get<std::string>()};
  }
  return m;
}

std::string_view current_platform() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#elif defined(__arm__)
  return "linux-armv7";
#elif defined(__riscv) && __riscv_xlen == 64
  return "linux-riscv64";
#else
  return "linux-unknown";
#endif
}

}  // namespace kelv::update
