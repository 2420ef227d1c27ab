// The once-a-second sampling step of a running session. Ticker thread only (tick);
// close_away_span is also called by the input callback.
#pragma once
#include <cstdint>

namespace kelv::capture {
void tick();
void close_away_span(int64_t prev_input, int64_t now);
}  // namespace kelv::capture
