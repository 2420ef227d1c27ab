// Where the application's own page lives: the URL scheme its files are served under, the origin,
// and the address the window loads. Thread-safe (constants).
#pragma once
#include <string_view>

namespace kelv::app {

inline constexpr std::string_view kScheme = "kelv";
inline constexpr std::string_view kOrigin = "kelv://localhost";
inline constexpr std::string_view kPageUrl = "kelv://localhost/index.html";

// Whether `address` names a file of the application's page ("kelv://localhost/…"). The bare
// origin does not: a loaded page always has a path.
inline bool on_app_page(std::string_view address) {
  return address.size() > kOrigin.size() && address.starts_with(kOrigin) &&
         address[kOrigin.size()] == '/';
}

}  // namespace kelv::app
