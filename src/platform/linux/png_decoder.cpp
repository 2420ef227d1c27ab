#include "platform/linux/png_decoder.h"

#include <png.h>

#include <cstring>
#include <limits>

namespace kelv::platform::linux_impl {

std::expected<RgbaImage, std::string> PngDecoder::decode_png(const std::filesystem::path& file) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, file.c_str())) {
    std::string why = image.message;
    png_image_free(&image);
    return std::unexpected(why);
  }
  image.format = PNG_FORMAT_RGBA;
  // A frame larger than 16384 pixels on a side is no screen; refusing it bounds the allocation.
  if (image.width == 0 || image.height == 0 || image.width > 16384 || image.height > 16384) {
    png_image_free(&image);
    return std::unexpected(std::string("unreasonable image size"));
  }
  RgbaImage out = RgbaImage::allocate(image.width, image.height);
  if (!out.pixels) {
    png_image_free(&image);
    return std::unexpected(std::string("out of memory"));
  }
  if (!png_image_finish_read(&image, nullptr, out.pixels.get(), 0, nullptr)) {
    std::string why = image.message;
    png_image_free(&image);
    return std::unexpected(why);
  }
  return out;
}

}  // namespace kelv::platform::linux_impl
