#include "webp_check.h"

#include <webp/decode.h>

namespace kelv::devservice {

WebPCheck check_webp(std::string_view bytes) {
  WebPCheck out;
  // A WebP file is a RIFF container of form type "WEBP"; the decoder would also take a bare
  // VP8 or VP8L stream, which no client sends.
  if (bytes.size() < 12 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WEBP") {
    return out;
  }
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &features) !=
          VP8_STATUS_OK ||
      features.width <= 0 || features.height <= 0) {
    out.verdict = WebPVerdict::unreadable;
    return out;
  }
  out.width = features.width;
  out.height = features.height;
  out.verdict = int64_t{features.width} * features.height > kMaxImagePixels ? WebPVerdict::too_large
                                                                            : WebPVerdict::ok;
  return out;
}

}  // namespace kelv::devservice
