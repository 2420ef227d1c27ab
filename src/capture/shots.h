// Screenshots of the running session: planning the moments of each block, encoding, and the
// rules of the screenshot step that capture::Engine::take_screenshots runs on the ticker thread
// when planned moments are due (capture every monitor, or ask the desktop through the platform's
// screenshot facility; encode as WebP, keep a local copy, hold the image for sealing, report
// health). Thread-safe.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "capture/error.h"

namespace kelv::capture {

// `Capture::plan_shots`: the offsets, in seconds after the block start, at which this block's
// screenshots are taken; ascending, without repeats. Draws come from a cryptographically seeded
// generator.
std::vector<int64_t> plan_shots(uint32_t shots_per_block, int64_t block_secs);

// The same with the draws supplied: `draw(lo, hi)` gives a whole number in lo..hi inclusive.
using Draw = std::function<int64_t(int64_t lo, int64_t hi)>;
std::vector<int64_t> plan_shots_with(uint32_t shots_per_block, int64_t block_secs,
                                     const Draw& draw);

// An unbiased uniform draw in lo..hi inclusive from the operating system's generator (through
// OpenSSL's per-thread generator).
int64_t uniform_draw(int64_t lo, int64_t hi);

// Lossy WebP at quality 72, full resolution, no scaling, cropping or blurring. Empty on failure.
std::string encode_webp(const uint8_t* rgba, uint32_t width, uint32_t height);
// The encoder's speed/size trade-off (0 fastest .. 6 smallest); the default was chosen from
// measurements of desktop frames. Benchmarks set others to compare.
inline constexpr int kWebpMethod = 0;
std::string encode_webp_with_method(const uint8_t* rgba, uint32_t width, uint32_t height,
                                    int method);

}  // namespace kelv::capture
