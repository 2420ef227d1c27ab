// The update procedure without any GUI: ask the update endpoint for its manifest, decide whether
// it offers something newer for this platform, and download, verify and install that package.
// Thread-safe: every call works on its own data; the caller keeps installs from overlapping.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "app/update/manifest.h"

namespace kelv::update {

struct Settings {
  std::string endpoint;       // the manifest URL
  std::string pubkey_base64;  // base64 of the minisign public-key file
  std::string current_version;
  std::filesystem::path target;  // the file the package replaces
  std::string platform{current_platform()};
  uint64_t max_package_bytes = uint64_t{512} << 20;
  // The whole package download, redirects included, ends within this time: a server that keeps
  // sending just fast enough to pass the stall guard must not hold an install open for ever.
  long download_timeout_secs = 30 * 60;
};

struct Offer {
  std::string version;
  std::string notes;
  std::optional<std::string> pub_date;
  PlatformPackage package;
};

// Time spent in each stage of an install, for the benchmark.
struct InstallTimings {
  double manifest_ms = 0, download_ms = 0, verify_ms = 0, install_ms = 0;
  uint64_t package_bytes = 0;
};

// None when the endpoint offers nothing newer than the running version for this platform.
std::expected<std::optional<Offer>, std::string> check(const Settings& s);

// Installs the newer release the endpoint offers and answers its version. Refuses a release that
// is not newer, a package fetched other than over HTTPS or loopback, a signature by another key,
// one that does not verify, and one whose trusted comment does not name the offered version.
// Nothing is replaced unless every check passed, and nothing is fetched when this user may not
// replace the target (a system package; the error is then kManagedBySystem).
std::expected<std::string, std::string> download_and_install(const Settings& s,
                                                             InstallTimings* timings = nullptr);

// True when the trusted comment carries the token "version:{version}" (tokens are separated by
// blanks or tabs). The signature covers the comment, so this binds the package to its version.
bool comment_names_version(std::string_view trusted_comment, std::string_view version);

}  // namespace kelv::update
