// Idle spans of a session: time left out of its worked time until the member keeps it.
// Pure functions over half-open millisecond intervals [from, to); thread-safe.
#pragma once

#include <cstdint>
#include <vector>

namespace kelv::devservice {

struct Span {
  int64_t from = 0;
  int64_t to = 0;
  bool operator==(const Span&) const = default;
};

// Adds `s`, merging it with overlapping or touching spans; the result is sorted and disjoint.
std::vector<Span> add_span(std::vector<Span> spans, Span s);
// Removes `s` from every span, splitting spans that contain it.
std::vector<Span> remove_span(const std::vector<Span>& spans, Span s);
// Milliseconds of `spans` that fall inside [from, to).
int64_t overlap_ms(const std::vector<Span>& spans, int64_t from, int64_t to);

}  // namespace kelv::devservice
