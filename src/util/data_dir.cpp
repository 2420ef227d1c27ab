#include "util/data_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "kelv/config.h"

namespace kelv::util {
std::expected<std::filesystem::path, std::string> app_data_dir() {
  namespace fs = std::filesystem;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && fs::path(xdg).is_absolute())
    return fs::path(xdg) / config::kIdentifier;
  const char* home = std::getenv("HOME");
  std::string home_dir = home && *home ? home : "";
  if (home_dir.empty()) {
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) home_dir = pw->pw_dir;
  }
  if (home_dir.empty() || !fs::path(home_dir).is_absolute())
    return std::unexpected(std::string("home directory not found"));
  return fs::path(home_dir) / ".local" / "share" / config::kIdentifier;
}
}  // namespace kelv::util
