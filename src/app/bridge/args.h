// Decoding of command arguments from the page's JSON object, with the error texts the page sees.
// Thread-safe (pure functions).
#pragma once
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace kelv::bridge {

// Each decoder reads member `key` of `args` for command `cmd`. On failure the error is the whole
// text "invalid args `key` for command `cmd`: reason".
std::expected<std::string, std::string> arg_string(const nlohmann::json& args, std::string_view cmd,
                                                   std::string_view key);
std::expected<bool, std::string> arg_bool(const nlohmann::json& args, std::string_view cmd,
                                          std::string_view key);
std::expected<int64_t, std::string> arg_int(const nlohmann::json& args, std::string_view cmd,
                                            std::string_view key);
std::expected<uint32_t, std::string> arg_count(const nlohmann::json& args, std::string_view cmd,
                                               std::string_view key);
std::expected<std::optional<int64_t>, std::string> arg_opt_int(const nlohmann::json& args,
                                                               std::string_view cmd,
                                                               std::string_view key);

}  // namespace kelv::bridge
