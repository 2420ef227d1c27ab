// How a row of the command table is made: the argument list gives each argument's C++ type, from
// which its JSON type and its decoder follow, and the handler takes the decoded values with
// exactly those types, so a row whose arguments and handler disagree does not compile.
// Used by commands.cpp only. Thread-safe (pure).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "app/bridge/args.h"
#include "app/bridge/commands.h"

namespace kelv::bridge::build {

// One argument of a row; `T` is what the handler receives.
template <class T>
struct Arg {
  std::string_view name;
  std::optional<Bounds> bounds = std::nullopt;
};

inline Arg<std::string> text(std::string_view name) {
  return {name};
}
inline Arg<bool> flag(std::string_view name) {
  return {name};
}
inline Arg<int64_t> integer(std::string_view name, std::optional<Bounds> bounds = std::nullopt) {
  return {name, bounds};
}
inline Arg<uint32_t> count(std::string_view name) {
  return {name};
}
inline Arg<std::optional<int64_t>> optional_integer(std::string_view name) {
  return {name};
}

template <class T>
struct Kind;
template <>
struct Kind<std::string> {
  static constexpr ArgType type = ArgType::string;
  static constexpr bool required = true;
  static auto decode(const nlohmann::json& a, std::string_view c, std::string_view k) {
    return arg_string(a, c, k);
  }
};
template <>
struct Kind<bool> {
  static constexpr ArgType type = ArgType::boolean;
  static constexpr bool required = true;
  static auto decode(const nlohmann::json& a, std::string_view c, std::string_view k) {
    return arg_bool(a, c, k);
  }
};
template <>
struct Kind<int64_t> {
  static constexpr ArgType type = ArgType::integer;
  static constexpr bool required = true;
  static auto decode(const nlohmann::json& a, std::string_view c, std::string_view k) {
    return arg_int(a, c, k);
  }
};
template <>
struct Kind<uint32_t> {
  static constexpr ArgType type = ArgType::count;
  static constexpr bool required = true;
  static auto decode(const nlohmann::json& a, std::string_view c, std::string_view k) {
    return arg_count(a, c, k);
  }
};
template <>
struct Kind<std::optional<int64_t>> {
  static constexpr ArgType type = ArgType::integer;
  static constexpr bool required = false;
  static auto decode(const nlohmann::json& a, std::string_view c, std::string_view k) {
    return arg_opt_int(a, c, k);
  }
};

// Whether a decoded value lies in its range; a value that is none always does.
inline bool within(int64_t v, const Bounds& b) {
  return v >= b.min && v <= b.max;
}
inline bool within(const std::optional<int64_t>& v, const Bounds& b) {
  return !v || within(*v, b);
}

template <class... Ts>
struct Args {
  std::tuple<Arg<Ts>...> list;
};

template <class... Ts>
Args<Ts...> args(Arg<Ts>... list) {
  return {{std::move(list)...}};
}

template <class... Ts, size_t... I>
std::expected<std::tuple<Ts...>, std::string> decode_all(
    [[maybe_unused]] std::string_view cmd, [[maybe_unused]] const std::tuple<Arg<Ts>...>& specs,
    [[maybe_unused]] const nlohmann::json& json, std::index_sequence<I...>) {
  std::tuple<std::optional<Ts>...> slots;
  std::string error;
  // In table order; the first argument that fails is the one reported.
  const bool decoded = ([&] {
    auto v = Kind<Ts>::decode(json, cmd, std::get<I>(specs).name);
    if (!v) {
      error = std::move(v.error());
      return false;
    }
    std::get<I>(slots).emplace(std::move(*v));
    return true;
  }() && ...);
  if (!decoded) return std::unexpected(std::move(error));
  const bool in_range = ([&] {
    const auto& bounds = std::get<I>(specs).bounds;
    if constexpr (std::is_same_v<Ts, int64_t> || std::is_same_v<Ts, std::optional<int64_t>>) {
      if (bounds && !within(*std::get<I>(slots), *bounds)) {
        error = std::string(bounds->error);
        return false;
      }
    }
    return true;
  }() && ...);
  if (!in_range) return std::unexpected(std::move(error));
  return std::tuple<Ts...>{std::move(*std::get<I>(slots))...};
}

// A row of the table. `handler` is called as handler(services, values...).
template <class... Ts, class Handler>
Command command(std::string_view name, Origin origin, Execution execution, Args<Ts...> list,
                Handler handler) {
  static_assert(std::is_invocable_r_v<Reply, const Handler&, const Services&, Ts...>,
                "the handler must take the row's arguments with their types");
  std::vector<ArgSpec> specs;
  [&]<size_t... I>(std::index_sequence<I...>) {
    (specs.push_back({std::get<I>(list.list).name, Kind<Ts>::type, Kind<Ts>::required,
                      std::get<I>(list.list).bounds}),
     ...);
  }
  (std::index_sequence_for<Ts...>{});
  auto prepare = [name, list = std::move(list.list), handler = std::move(handler)](
                     const Services& services,
                     const nlohmann::json& json) -> std::expected<Job, std::string> {
    auto values = decode_all<Ts...>(name, list, json, std::index_sequence_for<Ts...>{});
    if (!values) return std::unexpected(std::move(values.error()));
    return Job([services, handler, values = std::move(*values)]() mutable -> Reply {
      return std::apply([&](auto&... v) -> Reply { return handler(services, std::move(v)...); },
                        values);
    });
  };
  return Command{name, origin, execution, std::move(specs), std::move(prepare)};
}

}  // namespace kelv::bridge::build
