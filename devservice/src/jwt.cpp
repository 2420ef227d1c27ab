#include "jwt.h"

#include <nlohmann/json.hpp>

#include "crypto.h"

namespace kelv::devservice {
namespace {

const std::string& header_segment() {
  static const std::string seg = base64url_encode(R"({"alg":"HS256","typ":"JWT"})");
  return seg;
}

}  // namespace

std::string sign_token(std::string_view secret, const TokenClaims& claims) {
  const nlohmann::json payload = {
      {"exp", claims.expires_at}, {"iat", claims.issued_at}, {"userId", claims.user_id}};
  std::string signing_input = header_segment() + "." + base64url_encode(payload.dump());
  const std::string sig = base64url_encode(hmac_sha256(secret, signing_input));
  return signing_input + "." + sig;
}

std::expected<TokenClaims, TokenError> verify_token(std::string_view secret, std::string_view token,
                                                    int64_t now_secs) {
  const size_t dot1 = token.find('.');
  if (dot1 == std::string_view::npos) return std::unexpected(TokenError::malformed);
  const size_t dot2 = token.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos || token.find('.', dot2 + 1) != std::string_view::npos) {
    return std::unexpected(TokenError::malformed);
  }
  const std::string_view header_b64 = token.substr(0, dot1);
  const std::string_view payload_b64 = token.substr(dot1 + 1, dot2 - dot1 - 1);
  const std::string_view sig_b64 = token.substr(dot2 + 1);

  const auto header_raw = base64url_decode(header_b64);
  const auto payload_raw = base64url_decode(payload_b64);
  const auto sig = base64url_decode(sig_b64);
  if (!header_raw || !payload_raw || !sig) return std::unexpected(TokenError::malformed);

  // Only HS256 is ever issued; refusing every other "alg" (notably "none") keeps a forged
  // header from switching the check off.
  const auto header = nlohmann::json::parse(*header_raw, nullptr, false);
  if (!header.is_object() || header.value("alg", "") != "HS256") {
    return std::unexpected(TokenError::malformed);
  }
  const std::string expected_sig = hmac_sha256(secret, token.substr(0, dot2));
  if (!equal_constant_time(expected_sig, *sig)) return std::unexpected(TokenError::bad_signature);

  const auto payload = nlohmann::json::parse(*payload_raw, nullptr, false);
  if (!payload.is_object()) return std::unexpected(TokenError::malformed);
  const auto uid = payload.find("userId");
  const auto exp = payload.find("exp");
  const auto iat = payload.find("iat");
  if (uid == payload.end() || !uid->is_string() || uid->get<std::string>().empty() ||
      exp == payload.end() || !exp->is_number_integer()) {
    return std::unexpected(TokenError::malformed);
  }
  TokenClaims claims;
  claims.user_id = uid->get<std::string>();
  claims.expires_at = exp->get<int64_t>();
  claims.issued_at = (iat != payload.end() && iat->is_number_integer()) ? iat->get<int64_t>() : 0;
  if (now_secs >= claims.expires_at) return std::unexpected(TokenError::expired);
  return claims;
}

}  // namespace kelv::devservice
