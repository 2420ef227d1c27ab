#include "desktop_frame.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace kelv::bench {
namespace {
uint32_t rgb(int r, int g, int b) {
  return (static_cast<uint32_t>(std::clamp(r, 0, 255)) << 16) |
         (static_cast<uint32_t>(std::clamp(g, 0, 255)) << 8) |
         static_cast<uint32_t>(std::clamp(b, 0, 255));
}
}  // namespace

std::vector<uint32_t> desktop_frame(int w, int h) {
  std::vector<uint32_t> px(static_cast<size_t>(w) * h);
  std::mt19937 rng(1234);
  // Wallpaper: a diagonal gradient.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      px[static_cast<size_t>(y) * w + x] =
          rgb(30 + 60 * x / w, 50 + 80 * y / h, 110 + 40 * (x + y) / (w + h));
  auto fill = [&](int x0, int y0, int x1, int y1, uint32_t c) {
    for (int y = std::max(0, y0); y < std::min(h, y1); ++y)
      for (int x = std::max(0, x0); x < std::min(w, x1); ++x)
        px[static_cast<size_t>(y) * w + x] = c;
  };
  // A top panel.
  fill(0, 0, w, h / 40, rgb(40, 40, 44));
  // Windows with title bars and text: editor-like, mail-like.
  const int s = w / 1920 > 0 ? w / 1920 : 1;  // scale for high-density screens
  struct Win {
    int x0, y0, x1, y1;
  };
  const Win wins[] = {{w / 20, h / 12, w / 2 + w / 10, h - h / 10},
                      {w / 2, h / 6, w - w / 30, h - h / 4}};
  for (const auto& win : wins) {
    fill(win.x0, win.y0, win.x1, win.y1, rgb(250, 250, 250));
    fill(win.x0, win.y0, win.x1, win.y0 + 30 * s, rgb(225, 225, 230));
    for (int y = win.y0 + 45 * s; y + 12 * s < win.y1; y += 20 * s) {
      int x = win.x0 + 12 * s;
      const int line_end = win.x1 - 20 * s - static_cast<int>(rng() % (200 * s));
      while (x < line_end) {
        const int word = static_cast<int>(3 + rng() % 9) * 7 * s;
        for (int gx = x; gx < std::min(x + word, line_end); gx += 7 * s)
          for (int k = 0; k < 10 * s; ++k)
            for (int j = 0; j < 5 * s; ++j)
              if ((rng() & 3) == 0) px[static_cast<size_t>(y + k) * w + gx + j] = rgb(30, 30, 30);
        x += word + 7 * s;
      }
    }
  }
  // A photo-like region: smooth colour waves with grain.
  const int px0 = w / 2 + w / 20, py0 = h / 4, px1 = w - w / 12, py1 = h / 2 + h / 10;
  for (int y = py0; y < py1; ++y)
    for (int x = px0; x < px1; ++x) {
      const double v = std::sin(x * 0.013) * std::cos(y * 0.017) + std::sin((x + y) * 0.005);
      const int grain = static_cast<int>(rng() % 24) - 12;
      px[static_cast<size_t>(y) * w + x] =
          rgb(120 + static_cast<int>(70 * v) + grain,
              110 + static_cast<int>(50 * std::sin(y * 0.01)) + grain,
              90 + static_cast<int>(60 * std::cos(x * 0.008)) + grain);
    }
  // A dock at the bottom.
  fill(w / 3, h - h / 18, 2 * w / 3, h, rgb(55, 55, 60));
  return px;
}

}  // namespace kelv::bench
