// Decodes WebP bytes with the real `dwebp` tool and gives the image's size; none when the tool
// cannot decode them.
#pragma once
#include <png.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "support/child_process.h"
#include "support/recording_app.h"

namespace kelv::test {

inline std::optional<std::pair<int, int>> dwebp_size(const std::string& webp_bytes) {
  TempDir dir;
  const auto in = dir.path() / "in.webp";
  const auto out = dir.path() / "out.pam";
  std::ofstream(in, std::ios::binary) << webp_bytes;
  auto r = run_tool({"dwebp", in.string(), "-pam", "-o", out.string()});
  if (r.status != 0) return std::nullopt;
  std::ifstream f(out, std::ios::binary);
  std::string word;
  int w = -1, h = -1;
  while (f >> word && word != "ENDHDR") {
    if (word == "WIDTH") f >> w;
    if (word == "HEIGHT") f >> h;
  }
  if (w < 0 || h < 0) return std::nullopt;
  return std::make_pair(w, h);
}

// Writes an RGB PNG of the given size filled with one colour.
inline bool write_png(const std::filesystem::path& file, int w, int h, uint8_t r = 10,
                      uint8_t g = 200, uint8_t b = 30) {
  std::string pixels(static_cast<size_t>(w) * h * 3, '\0');
  for (size_t i = 0; i < pixels.size(); i += 3) {
    pixels[i] = static_cast<char>(r);
    pixels[i + 1] = static_cast<char>(g);
    pixels[i + 2] = static_cast<char>(b);
  }
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(w);
  img.height = static_cast<png_uint_32>(h);
  img.format = PNG_FORMAT_RGB;
  return png_image_write_to_file(&img, file.c_str(), 0, pixels.data(), 0, nullptr) != 0;
}

}  // namespace kelv::test
