#include "sync/state.h"

#include <cmath>

#include <algorithm>

namespace kelv::sync {

int64_t backoff_secs(uint32_t failures, double jitter) {
  if (failures == 0) return 0;
  const int64_t base = failures - 1 >= 4 ? 300 : std::min<int64_t>(30LL << (failures - 1), 300);
  return static_cast<int64_t>(jitter * static_cast<double>(base));
}

double jitter_from(double unit) {
  double f = 0.8 + 0.4 * unit;
  // Rounding can carry a draw just below 1 up to exactly 1.2, which the range leaves out.
  if (f >= 1.2) f = std::nextafter(1.2, 0.0);
  if (f < 0.8) f = 0.8;
  return f;
}

}  // namespace kelv::sync
