#include "app/update/minisign.h"

#include <sodium.h>

#include <cstring>
#include <optional>
#include <vector>

namespace kelv::update {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

bool sodium_ready() {
  static const bool ok = sodium_init() >= 0;
  return ok;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() &&
         (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Lines without their line ends ("\n" or "\r\n"); a final empty line is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  text = trim(text);
  std::string out(text.size() * 3 / 4 + 3, '\0');
  size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), " \t\r\n", &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

}  // namespace

std::string key_id_text(const std::array<unsigned char, 8>& id) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string s;
  for (size_t i = id.size(); i-- > 0;) {
    s.push_back(kDigits[id[i] >> 4]);
    s.push_back(kDigits[id[i] & 0xf]);
  }
  // minisign prints the id as a plain hexadecimal number, without leading zeros; the same text
  // lets a member match our error against the key file.
  const size_t first = s.find_first_not_of('0');
  return first == std::string::npos ? std::string("0") : s.substr(first);
}

std::expected<PublicKey, std::string> parse_public_key(std::string_view text) {
  std::string_view key_line;
  for (std::string_view line : lines_of(text)) {
    line = trim(line);
    if (line.empty() || line.starts_with(kUntrusted)) continue;
    key_line = line;
    break;
  }
  const auto raw = base64_decode(key_line);
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0)
    return std::unexpected(std::string("the update public key is not a minisign public key"));
  PublicKey k;
  std::memcpy(k.key_id.data(), raw->data() + 2, 8);
  std::memcpy(k.key.data(), raw->data() + 10, 32);
  return k;
}

std::expected<PublicKey, std::string> parse_public_key_base64(std::string_view base64) {
  const auto text = base64_decode(base64);
  if (!text) return std::unexpected(std::string("the update public key is not valid base64"));
  return parse_public_key(*text);
}

std::expected<Signature, std::string> parse_signature(std::string_view text) {
  const auto lines = lines_of(text);
  auto bad = [](const char* what) { return std::unexpected(std::string(what)); };
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted))
    return bad("the signature is not a minisign signature");
  const auto sig = base64_decode(lines[1]);
  if (!sig || sig->size() != 74) return bad("the signature line is malformed");
  Signature s;
  if (sig->compare(0, 2, "ED") == 0) {
    s.prehashed = true;
  } else if (sig->compare(0, 2, "Ed") == 0) {
    s.prehashed = false;
  } else {
    return bad("the signature uses an unknown algorithm");
  }
  std::memcpy(s.key_id.data(), sig->data() + 2, 8);
  std::memcpy(s.signature.data(), sig->data() + 10, 64);
  if (!lines[2].starts_with(kTrusted)) return bad("the signature has no trusted comment");
  s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  const auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64) return bad("the signature's global signature is malformed");
  std::memcpy(s.global_signature.data(), global->data(), 64);
  return s;
}

std::expected<Signature, std::string> parse_signature_base64(std::string_view base64) {
  const auto text = base64_decode(base64);
  if (!text) return std::unexpected(std::string("the signature is not valid base64"));
  return parse_signature(*text);
}

std::expected<void, std::string> verify(const PublicKey& key, const Signature& sig,
                                        std::string_view data) {
  if (!sodium_ready()) return std::unexpected(std::string("libsodium could not be initialised"));
  if (sig.key_id != key.key_id)
    return std::unexpected("the package is signed with another key (" + key_id_text(sig.key_id) +
                           ", expected " + key_id_text(key.key_id) + ")");
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  int rc;
  if (sig.prehashed) {
    unsigned char hash[crypto_generichash_BYTES_MAX];
    static_assert(crypto_generichash_BYTES_MAX == 64);
    crypto_generichash(hash, sizeof hash, bytes, data.size(), nullptr, 0);
    rc = crypto_sign_verify_detached(sig.signature.data(), hash, sizeof hash, key.key.data());
  } else {
    rc = crypto_sign_verify_detached(sig.signature.data(), bytes, data.size(), key.key.data());
  }
  if (rc != 0) return std::unexpected(std::string("the package's signature does not verify"));
  std::string signed_comment(reinterpret_cast<const char*>(sig.signature.data()),
                             sig.signature.size());
  signed_comment += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                  signed_comment.size(), key.key.data()) != 0)
    return std::unexpected(std::string("the signature's trusted comment does not verify"));
  return {};
}

}  // namespace kelv::update
