#include "app/update/version.h"

#include <algorithm>
#include <cstdint>

namespace kelv::update {
namespace {

// The leading decimal integer of a part; saturates instead of overflowing on absurd lengths.
uint64_t leading_number(std::string_view part) {
  uint64_t n = 0;
  for (char c : part) {
    if (c < '0' || c > '9') break;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    n = n > (UINT64_MAX - d) / 10 ? UINT64_MAX : n * 10 + d;
  }
  return n;
}

// The `index`-th dot-separated part, or an empty part past the end.
std::string_view part_at(std::string_view v, size_t index) {
  size_t start = 0;
  for (size_t i = 0; i < index; ++i) {
    const size_t dot = v.find('.', start);
    if (dot == std::string_view::npos) return {};
    start = dot + 1;
  }
  const size_t end = v.find('.', start);
  return v.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

size_t part_count(std::string_view v) {
  size_t n = 1;
  for (char c : v) n += c == '.';
  return n;
}

}  // namespace

int compare_versions(std::string_view a, std::string_view b) {
  const size_t parts = std::max(part_count(a), part_count(b));
  for (size_t i = 0; i < parts; ++i) {
    const uint64_t x = leading_number(part_at(a, i));
    const uint64_t y = leading_number(part_at(b, i));
    if (x != y) return x > y ? 1 : -1;
  }
  return 0;
}

bool plausible_version(std::string_view v) {
  if (v.empty() || v.size() > 64 || part_count(v) > 4) return false;
  for (size_t i = 0; i < part_count(v); ++i) {
    const std::string_view p = part_at(v, i);
    if (p.empty() || p[0] < '0' || p[0] > '9') return false;
    for (char c : p) {
      const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      c == '-' || c == '+';
      if (!ok) return false;
    }
  }
  return true;
}

}  // namespace kelv::update
