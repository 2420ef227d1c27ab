// The page's files, compiled into the executable brotli-compressed, and how they are served.
// Thread-safe (read-only tables).
#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kelv::app {

struct EmbeddedAsset {
  std::string_view path;  // URL path, starting with "/"
  const unsigned char* brotli;
  std::size_t brotli_size;
  std::size_t size;  // decompressed size
};

// Generated at build time from the page's build output.
std::span<const EmbeddedAsset> embedded_assets();
// 'sha256-…' source expressions of the page's own inline scripts.
std::span<const std::string_view> page_script_hashes();

// MIME type by file extension: html, js, css, svg; anything else is application/octet-stream.
std::string_view mime_for_path(std::string_view path);
// The content-security policy sent with HTML, with the hashes of the injected scripts.
std::string content_security_policy(std::span<const std::string> injected_script_hashes);
// 'sha256-<base64>' of a script text.
std::string csp_hash(std::string_view script);
// Decompresses an asset; none when the stored form is damaged.
std::optional<std::string> decompress(const EmbeddedAsset& asset);

}  // namespace kelv::app
