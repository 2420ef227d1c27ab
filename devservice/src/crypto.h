// Small cryptographic helpers over libsodium: randomness, base64url, HMAC-SHA-256, SHA-256.
// `crypto_init` must run once before any other call; afterwards everything is thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelv::devservice {

// Initialises libsodium; false when the library cannot start (no entropy source).
bool crypto_init();

std::string random_bytes(size_t n);
// `n` random bytes written as 2n lower-case hexadecimal digits.
std::string random_hex(size_t n);
// A random version-4 UUID in its usual lower-case text form.
std::string uuid_v4();

// Base64url (RFC 4648 URL- and file-name-safe alphabet) without padding.
std::string base64url_encode(std::string_view bytes);
std::optional<std::string> base64url_decode(std::string_view text);
std::string base64_encode(std::string_view bytes);

std::string hmac_sha256(std::string_view key, std::string_view data);
std::string sha256_hex(std::string_view data);

// Comparison whose time does not depend on where the texts differ.
bool equal_constant_time(std::string_view a, std::string_view b);

}  // namespace kelv::devservice
