#include "image_blur.h"

#include <webp/decode.h>
#include <webp/encode.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace kelv::devservice {
namespace {

std::string encode_rgb(const uint8_t* rgb, int w, int h) {
  uint8_t* out = nullptr;
  const size_t size = WebPEncodeRGB(rgb, w, h, w * 3, 60.0f, &out);
  if (size == 0) throw std::runtime_error("WebP encoding failed");
  std::string bytes(reinterpret_cast<const char*>(out), size);
  WebPFree(out);
  return bytes;
}

// One pass of a box blur along rows (step 3, the next pixel) or columns (step 3 × width), with
// a running sum so the cost does not depend on the radius. Edges repeat the border pixel.
void box_pass(std::vector<uint8_t>& px, int w, int h, int radius, bool along_rows) {
  const int lines = along_rows ? h : w;
  const int length = along_rows ? w : h;
  const size_t step = along_rows ? 3 : static_cast<size_t>(w) * 3;
  const int window = 2 * radius + 1;
  std::vector<uint8_t> line(static_cast<size_t>(length) * 3);
  for (int l = 0; l < lines; ++l) {
    uint8_t* base =
        along_rows ? &px[static_cast<size_t>(l) * w * 3] : &px[static_cast<size_t>(l) * 3];
    for (int i = 0; i < length; ++i) {
      for (int ch = 0; ch < 3; ++ch) line[i * 3 + ch] = base[i * step + ch];
    }
    for (int ch = 0; ch < 3; ++ch) {
      auto at = [&](int i) {
        return static_cast<int>(line[std::clamp(i, 0, length - 1) * 3 + ch]);
      };
      int sum = 0;
      for (int i = -radius; i <= radius; ++i) sum += at(i);
      for (int i = 0; i < length; ++i) {
        base[i * step + ch] = static_cast<uint8_t>(sum / window);
        sum += at(i + radius + 1) - at(i - radius);
      }
    }
  }
}

}  // namespace

std::string blurred_webp(std::string_view original) {
  int w = 0, h = 0;
  uint8_t* decoded =
      WebPDecodeRGB(reinterpret_cast<const uint8_t*>(original.data()), original.size(), &w, &h);
  if (!decoded) {
    const std::vector<uint8_t> grey(64 * 40 * 3, 128);
    return encode_rgb(grey.data(), 64, 40);
  }
  std::vector<uint8_t> px(decoded, decoded + static_cast<size_t>(w) * h * 3);
  WebPFree(decoded);
  // Three box passes each way approach a Gaussian; a radius of about 1 % of the width turns
  // text of any usual size into smudges while windows and colours stay recognisable.
  const int radius = std::max(4, std::max(w, h) / 100);
  for (int pass = 0; pass < 3; ++pass) {
    box_pass(px, w, h, radius, true);
    box_pass(px, w, h, radius, false);
  }
  return encode_rgb(px.data(), w, h);
}

}  // namespace kelv::devservice
