#include "image_blur.h"

#include <webp/decode.h>
#include <webp/encode.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "webp_check.h"

namespace kelv::devservice {
namespace {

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

struct WebPFreer {
  void operator()(uint8_t* p) const { WebPFree(p); }
};
using DecodedRgb = std::unique_ptr<uint8_t, WebPFreer>;

// The RGB pixels of a WebP, or nothing when it does not decode. The headers are read first:
// a picture larger than kMaxImagePixels is never decoded, so a few bytes claiming a huge size
// cost nothing. Uploads are refused on the same check when they arrive; this also covers
// what is already stored.
DecodedRgb decode_rgb(std::string_view image, int* w, int* h) {
  if (check_webp(image).verdict != WebPVerdict::ok) return nullptr;
  return DecodedRgb(
      WebPDecodeRGB(reinterpret_cast<const uint8_t*>(image.data()), image.size(), w, h));
}

}  // namespace

std::string encode_webp_fast(const uint8_t* rgb, int w, int h) {
  WebPConfig config;
  WebPPicture pic;
  WebPMemoryWriter writer;
  if (!WebPConfigPreset(&config, WEBP_PRESET_PICTURE, 60.0f) || !WebPPictureInit(&pic)) {
    throw std::runtime_error("WebP encoder set-up failed");
  }
  config.method = 0;
  pic.width = w;
  pic.height = h;
  WebPMemoryWriterInit(&writer);
  pic.writer = WebPMemoryWrite;
  pic.custom_ptr = &writer;
  const bool ok = WebPPictureImportRGB(&pic, rgb, w * 3) && WebPEncode(&config, &pic);
  WebPPictureFree(&pic);
  std::string bytes(reinterpret_cast<const char*>(writer.mem), writer.size);
  WebPMemoryWriterClear(&writer);
  if (!ok || bytes.empty()) throw std::runtime_error("WebP encoding failed");
  return bytes;
}

std::string blurred_webp(std::string_view original) {
  int w = 0, h = 0;
  DecodedRgb decoded = decode_rgb(original, &w, &h);
  if (!decoded) {
    const std::vector<uint8_t> grey(64 * 40 * 3, 128);
    return encode_webp_fast(grey.data(), 64, 40);
  }
  // The blur runs on a copy shrunk by cell averaging, then grows back with bilinear
  // interpolation: the result is as smooth as a blur at full size, at a small part of the cost
  // (the cells are far smaller than the blur's reach).
  const int radius = std::max(4, std::max(w, h) / 100);
  const int f = std::max(1, radius / 4);
  const int sw = (w + f - 1) / f, sh = (h + f - 1) / f;
  std::vector<uint8_t> small(static_cast<size_t>(sw) * sh * 3);
  {
    std::vector<uint32_t> sum(small.size()), count(static_cast<size_t>(sw) * sh);
    for (int y = 0; y < h; ++y) {
      const uint8_t* row = decoded.get() + static_cast<size_t>(y) * w * 3;
      const size_t srow = static_cast<size_t>(y / f) * sw;
      for (int x = 0; x < w; ++x) {
        const size_t cell = srow + x / f;
        for (int ch = 0; ch < 3; ++ch) sum[cell * 3 + ch] += row[x * 3 + ch];
        ++count[cell];
      }
    }
    for (size_t i = 0; i < small.size(); ++i)
      small[i] = static_cast<uint8_t>(sum[i] / count[i / 3]);
  }
  decoded.reset();  // before the full-size result is allocated
  // Three box passes each way approach a Gaussian; a reach of about 1 % of the width turns
  // text of any usual size into smudges while windows and colours stay recognisable.
  const int small_radius = std::max(2, radius / f);
  for (int pass = 0; pass < 3; ++pass) {
    box_pass(small, sw, sh, small_radius, true);
    box_pass(small, sw, sh, small_radius, false);
  }
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    const float fy = std::clamp((y + 0.5f) / f - 0.5f, 0.0f, static_cast<float>(sh - 1));
    const int y0 = static_cast<int>(fy), y1 = std::min(y0 + 1, sh - 1);
    const float ty = fy - y0;
    for (int x = 0; x < w; ++x) {
      const float fx = std::clamp((x + 0.5f) / f - 0.5f, 0.0f, static_cast<float>(sw - 1));
      const int x0 = static_cast<int>(fx), x1 = std::min(x0 + 1, sw - 1);
      const float tx = fx - x0;
      for (int ch = 0; ch < 3; ++ch) {
        auto at = [&](int xx, int yy) {
          return static_cast<float>(small[(static_cast<size_t>(yy) * sw + xx) * 3 + ch]);
        };
        const float top = at(x0, y0) + (at(x1, y0) - at(x0, y0)) * tx;
        const float bottom = at(x0, y1) + (at(x1, y1) - at(x0, y1)) * tx;
        px[(static_cast<size_t>(y) * w + x) * 3 + ch] =
            static_cast<uint8_t>(top + (bottom - top) * ty + 0.5f);
      }
    }
  }
  return encode_webp_fast(px.data(), w, h);
}

std::optional<std::string> thumbnail_webp(std::string_view image, int max_width) {
  int w = 0, h = 0;
  DecodedRgb decoded = decode_rgb(image, &w, &h);
  if (!decoded) return std::nullopt;
  const int tw = std::min(w, std::max(1, max_width));
  const int th = std::max(1, static_cast<int>((static_cast<int64_t>(h) * tw + w / 2) / w));
  // Every source pixel adds to the one thumbnail pixel its position falls in, so thin lines and
  // small text become a matching shade instead of vanishing or shimmering as plain skipping would.
  std::vector<uint32_t> sum(static_cast<size_t>(tw) * th * 3), count(static_cast<size_t>(tw) * th);
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = decoded.get() + static_cast<size_t>(y) * w * 3;
    const size_t trow = static_cast<size_t>(static_cast<int64_t>(y) * th / h) * tw;
    for (int x = 0; x < w; ++x) {
      const size_t cell = trow + static_cast<size_t>(static_cast<int64_t>(x) * tw / w);
      for (int ch = 0; ch < 3; ++ch) sum[cell * 3 + ch] += row[x * 3 + ch];
      ++count[cell];
    }
  }
  decoded.reset();
  std::vector<uint8_t> px(sum.size());
  for (size_t i = 0; i < px.size(); ++i) {
    const uint32_t n = count[i / 3];
    px[i] = static_cast<uint8_t>(n ? (sum[i] + n / 2) / n : 0);
  }
  return encode_webp_fast(px.data(), tw, th);
}

}  // namespace kelv::devservice
