// Files packaged into the executable. Thread-safe (constant data).
#pragma once
#include <string_view>

namespace kelv::resources {
// The notification icon: a 128 × 128 8-bit RGBA PNG.
std::string_view kelv_icon_png();
}  // namespace kelv::resources
