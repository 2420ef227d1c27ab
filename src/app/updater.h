// The self-updater: checks the update endpoint, downloads and verifies a signed package, installs
// it in place of the running executable. Thread-safe (called from worker threads).
#pragma once
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace kelv::app::updater {
// Null when nothing newer is offered, else {version, body, date}.
std::expected<nlohmann::json, std::string> check();
std::expected<void, std::string> download_and_install();
// The file to start on a restart: the AppImage the user runs, else this executable's path.
std::filesystem::path restart_target();
}  // namespace kelv::app::updater
