// Module `scope`: the current account, as a short stable key derived from the session token.
// Thread-safe (CURRENT is guarded by its own lock; readers copy the text out).
#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace kelv::scope {
// 16 lower-case hex digits: SHA-256 of the JWT payload's "userId" when there is one, else of the
// whole token as given.
std::string key_from_token(const std::string& token);
// Replaces the current scope; a blank token clears it.
void set_from_token(const std::string& token);
std::optional<std::string> current();
// base / "users" / key / "queue"; pure path arithmetic.
std::filesystem::path queue_dir(const std::filesystem::path& base, const std::string& key);
}  // namespace kelv::scope
