// Diagnostics: single lines on standard error that begin with their area in brackets, e.g.
// "[capture] ...". Never pass a token here. Thread-safe (one write per line).
#pragma once
#include <string_view>

namespace kelv::util {
void log_line(std::string_view area, std::string_view message);
}  // namespace kelv::util
