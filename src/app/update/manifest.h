// The update manifest served at the update endpoint ("/latest.json"): the newest release, its
// notes and publication date, and per platform the package URL with its minisign signature.
// Thread-safe (pure functions). The format is documented in the README.
#pragma once
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kelv::update {

struct PlatformPackage {
  std::string url;        // where the package is downloaded from
  std::string signature;  // the minisign signature file, base64-encoded as a whole
};

struct Manifest {
  std::string version;
  std::string notes;                                 // may be empty
  std::optional<std::string> pub_date;               // RFC 3339 text, as published
  std::map<std::string, PlatformPackage> platforms;  // keyed like "linux-x86_64"
};

// Parses the manifest. Refuses anything that is not an object with a plausible `version`, a
// `platforms` object whose entries have string `url` and `signature`, and, when present, a
// string `notes` and an RFC 3339 `pub_date`. Unknown members are ignored so that later
// releases can add some.
std::expected<Manifest, std::string> parse_manifest(std::string_view text);

// The platform key of this build, e.g. "linux-x86_64" or "linux-aarch64".
std::string_view current_platform();

}  // namespace kelv::update
