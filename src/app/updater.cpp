#include "app/updater.h"

#include <unistd.h>

#include <cstdlib>

namespace kelv::app::updater {
// Placeholder until the updater lands.
std::expected<nlohmann::json, std::string> check() {
  return nlohmann::json(nullptr);
}
std::expected<void, std::string> download_and_install() {
  return std::unexpected(std::string("no update available"));
}
std::filesystem::path restart_target() {
  if (const char* appimage = std::getenv("APPIMAGE"); appimage && *appimage) return appimage;
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : p;
}
}  // namespace kelv::app::updater
