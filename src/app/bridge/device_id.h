// `get_device_id`: a stable random identifier of this installation, kept in "device_id" in the
// application data directory. Main thread (commands run one at a time).
#pragma once
#include <expected>
#include <filesystem>
#include <string>

namespace kelv::bridge {
std::expected<std::string, std::string> get_device_id(
    const std::expected<std::filesystem::path, std::string>& data_dir);
}  // namespace kelv::bridge
