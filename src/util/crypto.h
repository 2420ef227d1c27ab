// Hashing, base64 and random identifiers over OpenSSL. Thread-safe.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelv::util {

std::array<unsigned char, 32> sha256(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);
std::string hex_lower(const unsigned char* data, size_t size);

std::string base64_encode(std::string_view bytes);
// Strict base64url without padding (RFC 4648 section 5): any character outside the alphabet, a
// length of 1 mod 4, or non-zero unused trailing bits fail.
std::optional<std::string> base64url_decode_strict(std::string_view text);

// Cryptographically random bytes; aborts only if the system generator is unusable.
void random_bytes(unsigned char* out, size_t size);
// A random version-4 UUID, 36 lower-case characters in the 8-4-4-4-12 grouping.
std::string uuid_v4();

}  // namespace kelv::util
