#include "demo_images.h"

#include <webp/encode.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace kelv::devservice {

std::string demo_screenshot(int variant) {
  constexpr int kW = 320, kH = 200;
  std::vector<uint8_t> rgb(kW * kH * 3);
  const uint8_t base_r = static_cast<uint8_t>(40 + (variant * 53) % 160);
  const uint8_t base_g = static_cast<uint8_t>(60 + (variant * 97) % 140);
  const uint8_t base_b = static_cast<uint8_t>(90 + (variant * 31) % 130);
  auto put = [&](int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    uint8_t* p = &rgb[(y * kW + x) * 3];
    p[0] = r;
    p[1] = g;
    p[2] = b;
  };
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      // Desktop background: a diagonal gradient.
      const int shade = (x + y) / 6;
      put(x, y, static_cast<uint8_t>(base_r + shade / 2), static_cast<uint8_t>(base_g + shade / 3),
          static_cast<uint8_t>(base_b + shade / 4));
    }
  }
  // A window with a title bar and lines of "text".
  const int wx = 30 + (variant * 17) % 60, wy = 24 + (variant * 11) % 30;
  for (int y = wy; y < wy + 140 && y < kH; ++y) {
    for (int x = wx; x < wx + 230 && x < kW; ++x) {
      const bool title = y < wy + 14;
      const bool text_line = !title && (y - wy) % 12 < 4 && x > wx + 10 &&
                             x < wx + 40 + ((y * 7 + variant * 13) % 170);
      if (title) {
        put(x, y, 60, 64, 72);
      } else if (text_line) {
        put(x, y, 120, 126, 140);
      } else {
        put(x, y, 246, 247, 250);
      }
    }
  }
  uint8_t* out = nullptr;
  const size_t size = WebPEncodeRGB(rgb.data(), kW, kH, kW * 3, 70.0f, &out);
  if (size == 0) throw std::runtime_error("WebP encoding failed");
  std::string bytes(reinterpret_cast<const char*>(out), size);
  WebPFree(out);
  return bytes;
}

}  // namespace kelv::devservice
