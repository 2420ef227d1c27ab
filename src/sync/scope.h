// Module `scope`: the account, as a short stable key derived from the session token, and where
// its files live. The current account (`CURRENT`) belongs to sync::Engine. Pure; thread-safe.
#pragma once
#include <filesystem>
#include <string>

namespace kelv::scope {
// 16 lower-case hex digits: SHA-256 of the JWT payload's "userId" when there is one, else of the
// whole token as given.
std::string key_from_token(const std::string& token);
// base / "users" / key / "queue"; pure path arithmetic.
std::filesystem::path queue_dir(const std::filesystem::path& base, const std::string& key);
}  // namespace kelv::scope
