// Screenshot planning and capture for the running session.
#pragma once
#include <cstdint>
#include <vector>

namespace kelv::capture {
// `Capture::plan_shots`: the offsets, in seconds after the block start, at which this block's
// screenshots are taken; ascending.
std::vector<int64_t> plan_shots(uint32_t shots_per_block, int64_t block_secs);
}  // namespace kelv::capture
