// A synthetic desktop for screenshot benchmarks: a gradient wallpaper, windows with lines of
// text-like strokes, a photo-like region and flat panels, deterministic for a given size.
#pragma once
#include <cstdint>
#include <vector>

namespace kelv::bench {
// 0x00RRGGBB per pixel, row-major.
std::vector<uint32_t> desktop_frame(int width, int height);
}  // namespace kelv::bench
