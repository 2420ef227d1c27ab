// Verification of minisign signatures with libsodium (Ed25519 and BLAKE2b-512). Thread-safe.
//
// A public key file is an "untrusted comment:" line and a base64 line of "Ed", the 8-byte key id
// and the 32-byte key. A signature file is an "untrusted comment:" line, a base64 line of the
// algorithm ("ED": Ed25519 over the BLAKE2b-512 hash of the file, the default of minisign; "Ed":
// the legacy form, Ed25519 over the file itself), the key id and the 64-byte signature, then a
// "trusted comment:" line and the base64 global signature: Ed25519 over the signature followed by
// the trusted comment, which binds the comment to the file.
#pragma once
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace kelv::update {

struct PublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

struct Signature {
  bool prehashed = true;  // "ED" (BLAKE2b-512 prehash) or "Ed" (legacy)
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;  // without the "trusted comment: " prefix
  std::array<unsigned char, 64> global_signature{};
};

// Parses the text of a public-key file, or just its base64 key line.
std::expected<PublicKey, std::string> parse_public_key(std::string_view text);
// Parses the configured key: the base64 text of a whole public-key file.
std::expected<PublicKey, std::string> parse_public_key_base64(std::string_view base64);
// Parses the text of a signature file.
std::expected<Signature, std::string> parse_signature(std::string_view text);
// Parses a signature file given as the base64 text of the whole file (as in the manifest).
std::expected<Signature, std::string> parse_signature_base64(std::string_view base64);

// Verifies `data` against `sig` with `key`: the key ids must match, the signature over the data
// (or its BLAKE2b-512 hash) must verify, and so must the global signature over the trusted
// comment. The error says which of these failed.
std::expected<void, std::string> verify(const PublicKey& key, const Signature& sig,
                                        std::string_view data);

// The key id as minisign prints it: 16 upper-case hex digits of the little-endian number.
std::string key_id_text(const std::array<unsigned char, 8>& id);

}  // namespace kelv::update
