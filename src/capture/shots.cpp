#include "capture/shots.h"

namespace kelv::capture {
// Placeholder until screenshot capture lands: no shots are planned.
std::vector<int64_t> plan_shots(uint32_t, int64_t) { return {}; }
}  // namespace kelv::capture
