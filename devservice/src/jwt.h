// Session tokens in JWT form (HS256). The payload carries `userId`, from which the desktop core
// derives its per-account storage key, and `iat`/`exp` in whole Unix seconds.
// Pure functions of their arguments; thread-safe.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace kelv::devservice {

struct TokenClaims {
  std::string user_id;
  int64_t issued_at = 0;   // Unix seconds
  int64_t expires_at = 0;  // Unix seconds
};

enum class TokenError { malformed, bad_signature, expired };

std::string sign_token(std::string_view secret, const TokenClaims& claims);

// Checks form, algorithm and signature first, then the expiry against `now_secs`
// (a token is expired from its `exp` second on).
std::expected<TokenClaims, TokenError> verify_token(std::string_view secret, std::string_view token,
                                                    int64_t now_secs);

}  // namespace kelv::devservice
