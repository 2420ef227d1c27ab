#include "idle_spans.h"

#include <algorithm>

namespace kelv::devservice {

std::vector<Span> add_span(std::vector<Span> spans, Span s) {
  if (s.to <= s.from) return spans;
  spans.push_back(s);
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
    return a.from < b.from || (a.from == b.from && a.to < b.to);
  });
  std::vector<Span> merged;
  for (const Span& x : spans) {
    if (!merged.empty() && x.from <= merged.back().to) {
      merged.back().to = std::max(merged.back().to, x.to);
    } else {
      merged.push_back(x);
    }
  }
  return merged;
}

std::vector<Span> remove_span(const std::vector<Span>& spans, Span s) {
  std::vector<Span> out;
  for (const Span& x : spans) {
    if (s.to <= x.from || s.from >= x.to || s.to <= s.from) {
      out.push_back(x);
      continue;
    }
    if (x.from < s.from) out.push_back({x.from, s.from});
    if (s.to < x.to) out.push_back({s.to, x.to});
  }
  return out;
}

int64_t overlap_ms(const std::vector<Span>& spans, int64_t from, int64_t to) {
  int64_t total = 0;
  for (const Span& x : spans) {
    const int64_t a = std::max(x.from, from);
    const int64_t b = std::min(x.to, to);
    if (b > a) total += b - a;
  }
  return total;
}

}  // namespace kelv::devservice
