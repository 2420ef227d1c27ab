// Password storage: salted, deliberately slow Argon2id hashes (libsodium's crypto_pwhash_str),
// never the password itself. Thread-safe; each call costs tens of milliseconds on purpose,
// so callers must not hold the database lock while hashing.
#pragma once

#include <string>
#include <string_view>

namespace kelv::devservice {

std::string hash_password(std::string_view password);
bool verify_password(std::string_view stored_hash, std::string_view password);

}  // namespace kelv::devservice
