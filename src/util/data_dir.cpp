#include "util/data_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <utility>

#include "kelv/config.h"

namespace kelv::util {
namespace fs = std::filesystem;

namespace {

// The home directory: $HOME, else the password database's; empty when neither is absolute.
fs::path home_dir() {
  const char* home = std::getenv("HOME");
  std::string dir = home && *home ? home : "";
  if (dir.empty()) {
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) dir = pw->pw_dir;
  }
  if (dir.empty() || !fs::path(dir).is_absolute()) return {};
  return dir;
}

// $`name` when it is an absolute path, else none.
std::optional<fs::path> absolute_env(const char* name) {
  if (const char* v = std::getenv(name); v && *v && fs::path(v).is_absolute()) return fs::path(v);
  return std::nullopt;
}

}  // namespace

std::expected<fs::path, std::string> app_data_dir() {
  if (auto xdg = absolute_env("XDG_DATA_HOME")) return *xdg / config::kIdentifier;
  const fs::path home = home_dir();
  if (home.empty()) return std::unexpected(std::string("home directory not found"));
  return home / ".local" / "share" / config::kIdentifier;
}

std::expected<fs::path, std::string> app_cache_dir() {
  if (auto xdg = absolute_env("XDG_CACHE_HOME")) return *xdg / "kelvory";
  const fs::path home = home_dir();
  if (home.empty()) return std::unexpected(std::string("home directory not found"));
  return home / ".cache" / "kelvory";
}

std::vector<fs::path> spare_data_roots() {
  std::vector<fs::path> out;
  const fs::path home = home_dir();
  const std::pair<const char*, const char*> places[] = {{"XDG_STATE_HOME", ".local/state"},
                                                        {"XDG_CACHE_HOME", ".cache"},
                                                        {"XDG_RUNTIME_DIR", nullptr}};
  for (const auto& [var, in_home] : places) {
    if (auto dir = absolute_env(var))
      out.push_back(*dir / config::kIdentifier);
    else if (in_home && !home.empty())
      out.push_back(home / in_home / config::kIdentifier);
  }
  return out;
}

}  // namespace kelv::util
