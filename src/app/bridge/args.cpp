#include "app/bridge/args.h"

#include <fmt/core.h>

#include <limits>

namespace kelv::bridge {
namespace {

std::string fail(std::string_view cmd, std::string_view key, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, cmd, reason);
}

std::string missing(std::string_view cmd, std::string_view key) {
  return fail(cmd, key, fmt::format("command {} missing required key {}", cmd, key));
}

// How the decoder names the value it found, e.g. "floating point `1.5`".
std::string describe(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case nlohmann::json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<uint64_t>());
    case nlohmann::json::value_t::number_float:
      return fmt::format("floating point `{}`", v.dump());
    case nlohmann::json::value_t::string:
      return fmt::format("string {}", v.dump());
    case nlohmann::json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

std::string wrong_type(std::string_view cmd, std::string_view key, const nlohmann::json& v,
                       std::string_view expected) {
  return fail(cmd, key, fmt::format("invalid type: {}, expected {}", describe(v), expected));
}

const nlohmann::json* member(const nlohmann::json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

}  // namespace

std::expected<std::string, std::string> arg_string(const nlohmann::json& args, std::string_view cmd,
                                                   std::string_view key) {
  const auto* v = member(args, key);
  if (!v) return std::unexpected(missing(cmd, key));
  if (!v->is_string()) return std::unexpected(wrong_type(cmd, key, *v, "a string"));
  return v->get<std::string>();
}

std::expected<bool, std::string> arg_bool(const nlohmann::json& args, std::string_view cmd,
                                          std::string_view key) {
  const auto* v = member(args, key);
  if (!v) return std::unexpected(missing(cmd, key));
  if (!v->is_boolean()) return std::unexpected(wrong_type(cmd, key, *v, "a boolean"));
  return v->get<bool>();
}

std::expected<int64_t, std::string> arg_int(const nlohmann::json& args, std::string_view cmd,
                                            std::string_view key) {
  const auto* v = member(args, key);
  if (!v) return std::unexpected(missing(cmd, key));
  if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<int64_t>();
  if (v->is_number_unsigned()) {
    const auto u = v->get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return std::unexpected(
          fail(cmd, key, fmt::format("invalid value: integer `{}`, expected i64", u)));
    return static_cast<int64_t>(u);
  }
  return std::unexpected(wrong_type(cmd, key, *v, "i64"));
}

std::expected<uint32_t, std::string> arg_count(const nlohmann::json& args, std::string_view cmd,
                                               std::string_view key) {
  const auto* v = member(args, key);
  if (!v) return std::unexpected(missing(cmd, key));
  if (v->is_number_unsigned()) {
    const auto u = v->get<uint64_t>();
    if (u > std::numeric_limits<uint32_t>::max())
      return std::unexpected(
          fail(cmd, key, fmt::format("invalid value: integer `{}`, expected u32", u)));
    return static_cast<uint32_t>(u);
  }
  if (v->is_number_integer()) {
    const auto i = v->get<int64_t>();
    if (i < 0)
      return std::unexpected(
          fail(cmd, key, fmt::format("invalid value: integer `{}`, expected u32", i)));
    if (i <= static_cast<int64_t>(std::numeric_limits<uint32_t>::max()))
      return static_cast<uint32_t>(i);
    return std::unexpected(
        fail(cmd, key, fmt::format("invalid value: integer `{}`, expected u32", i)));
  }
  return std::unexpected(wrong_type(cmd, key, *v, "u32"));
}

std::expected<std::optional<int64_t>, std::string> arg_opt_int(const nlohmann::json& args,
                                                               std::string_view cmd,
                                                               std::string_view key) {
  const auto* v = member(args, key);
  if (!v || v->is_null()) return std::optional<int64_t>{};
  if (!v->is_number_integer()) return std::unexpected(wrong_type(cmd, key, *v, "i64 or null"));
  auto i = arg_int(args, cmd, key);
  if (!i) return std::unexpected(i.error());
  return std::optional<int64_t>(*i);
}

}  // namespace kelv::bridge
