// PNG decoding with libpng's simplified reader, into 8-bit RGBA. Thread-safe.
#pragma once
#include "platform/image_decoder.h"

namespace kelv::platform::linux_impl {

class PngDecoder final : public ImageDecoder {
 public:
  std::expected<RgbaImage, std::string> decode_png(const std::filesystem::path& file) override;
};

}  // namespace kelv::platform::linux_impl
