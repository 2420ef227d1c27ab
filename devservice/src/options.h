// Command-line options of the reference service. Pure parsing; thread-safe.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace kelv::devservice {

struct SeedUser {
  std::string email;
  std::string password;
  std::string role = "member";
};

struct Options {
  std::string host = "127.0.0.1";
  int port = 3099;
  std::string db_path;  // empty: a temporary database
  bool seed_demo = false;
  std::string demo_password = "kelvory-demo";
  std::vector<SeedUser> seed_users;
  int64_t token_ttl_secs = 7 * 24 * 3600;
  int64_t abandon_after_secs = 600;
  std::optional<std::string> secret_file;
  std::optional<std::string> updates_dir;
  bool control = false;
  std::vector<std::string> allowed_origins = {"kelv://localhost", "http://127.0.0.1:1420"};
  std::optional<std::string> public_url;
  bool help = false;
};

// Parses argv (without the program name). An error text names the offending argument.
std::expected<Options, std::string> parse_options(const std::vector<std::string>& args);

// "EMAIL:PASSWORD[:ROLE]"; the role is taken from the last part only when it names one.
std::expected<SeedUser, std::string> parse_seed_user(const std::string& text);

std::string usage_text();

}  // namespace kelv::devservice
