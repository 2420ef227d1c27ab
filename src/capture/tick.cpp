#include "capture/tick.h"

namespace kelv::capture {
// Placeholder until the tick loop lands.
void tick() {}
void close_away_span(int64_t, int64_t) {}
}  // namespace kelv::capture
