// The application data directory: $XDG_DATA_HOME when it is an absolute path, else
// $HOME/.local/share, joined with the application identifier. Thread-safe.
#pragma once
#include <expected>
#include <filesystem>
#include <string>

namespace kelv::util {
std::expected<std::filesystem::path, std::string> app_data_dir();
}  // namespace kelv::util
