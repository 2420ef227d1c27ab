#include "app/assets.h"

#include <brotli/decode.h>

#include "kelv/config.h"
#include "util/crypto.h"

namespace kelv::app {

std::string_view mime_for_path(std::string_view path) {
  const auto dot = path.rfind('.');
  const auto slash = path.rfind('/');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  const auto ext = path.substr(dot + 1);
  if (ext == "html") return "text/html";
  if (ext == "js") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "svg") return "image/svg+xml";
  return "application/octet-stream";
}

std::string csp_hash(std::string_view script) {
  const auto d = util::sha256(script);
  return "'sha256-" +
         util::base64_encode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size())) +
         "'";
}

std::string content_security_policy(std::span<const std::string> injected_script_hashes) {
  std::string scripts = "'self'";
  for (const auto& h : injected_script_hashes) scripts += " " + h;
  for (auto h : page_script_hashes()) scripts += " " + std::string(h);
  return std::string("default-src 'self'; connect-src 'self' ") + config::kDevEndpoint + " " +
         config::kProductionEndpoint + "; img-src 'self' data: https: " + config::kDevEndpoint +
         "; style-src 'self' " + "'unsafe-inline'; font-src 'self'; script-src " + scripts;
}

std::optional<std::string> decompress(const EmbeddedAsset& a) {
  std::string out(a.size, '\0');
  size_t decoded = a.size;
  if (BrotliDecoderDecompress(a.brotli_size, a.brotli, &decoded,
                              reinterpret_cast<uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != a.size)
    return std::nullopt;
  return out;
}

}  // namespace kelv::app
