#include "platform/image_decoder.h"

#include <atomic>

namespace kelv::platform {
namespace {
class NoImageDecoder final : public ImageDecoder {
 public:
  std::expected<RgbaImage, std::string> decode_png(const std::filesystem::path&) override {
    return std::unexpected(std::string("no image decoder on this platform"));
  }
};
NoImageDecoder g_none;
std::atomic<ImageDecoder*> g_decoder{&g_none};
}  // namespace

ImageDecoder& image_decoder() {
  return *g_decoder.load(std::memory_order_acquire);
}
void set_image_decoder(ImageDecoder* d) {
  g_decoder.store(d ? d : &g_none, std::memory_order_release);
}
}  // namespace kelv::platform
