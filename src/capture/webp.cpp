#include <webp/encode.h>

#include "capture/shots.h"

namespace kelv::capture {
namespace {
int append_to_string(const uint8_t* data, size_t size, const WebPPicture* pic) {
  static_cast<std::string*>(pic->custom_ptr)->append(reinterpret_cast<const char*>(data), size);
  return 1;
}
}  // namespace

std::string encode_webp_with_method(const uint8_t* rgba, uint32_t width, uint32_t height,
                                    int method) {
  if (rgba == nullptr || width == 0 || height == 0 || width > WEBP_MAX_DIMENSION ||
      height > WEBP_MAX_DIMENSION)
    return {};
  WebPConfig config;
  if (!WebPConfigInit(&config)) return {};
  config.lossless = 0;
  config.quality = 72;
  config.method = method;
  if (!WebPValidateConfig(&config)) return {};

  WebPPicture pic;
  if (!WebPPictureInit(&pic)) return {};
  pic.use_argb = 0;
  pic.width = static_cast<int>(width);
  pic.height = static_cast<int>(height);
  std::string out;
  // Screens are opaque; the alpha channel is still passed, so a frame with transparency keeps it.
  if (!WebPPictureImportRGBA(&pic, rgba, static_cast<int>(width) * 4)) {
    WebPPictureFree(&pic);
    return {};
  }
  pic.writer = append_to_string;
  pic.custom_ptr = &out;
  const bool ok = WebPEncode(&config, &pic) != 0;
  WebPPictureFree(&pic);
  if (!ok) return {};
  return out;
}

std::string encode_webp(const uint8_t* rgba, uint32_t width, uint32_t height) {
  return encode_webp_with_method(rgba, width, height, kWebpMethod);
}

}  // namespace kelv::capture
