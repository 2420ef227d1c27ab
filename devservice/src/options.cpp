#include "options.h"

#include <charconv>

namespace kelv::devservice {
namespace {

std::optional<int64_t> to_int(const std::string& s) {
  int64_t v = 0;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

bool is_role(const std::string& r) {
  return r == "owner" || r == "admin" || r == "member";
}

}  // namespace

std::expected<SeedUser, std::string> parse_seed_user(const std::string& text) {
  const size_t first = text.find(':');
  if (first == std::string::npos || first == 0 || first + 1 >= text.size()) {
    return std::unexpected("--seed-user wants EMAIL:PASSWORD[:ROLE], got \"" + text + "\"");
  }
  SeedUser u;
  u.email = text.substr(0, first);
  u.password = text.substr(first + 1);
  if (const size_t last = u.password.rfind(':'); last != std::string::npos) {
    const std::string role = u.password.substr(last + 1);
    if (is_role(role) && last > 0) {
      u.role = role;
      u.password.resize(last);
    }
  }
  return u;
}

std::expected<Options, std::string> parse_options(const std::vector<std::string>& args) {
  Options o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> std::expected<std::string, std::string> {
      if (i + 1 >= args.size()) return std::unexpected(a + " needs a value");
      return args[++i];
    };
    auto number = [&](int64_t min, int64_t max) -> std::expected<int64_t, std::string> {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      const auto n = to_int(*v);
      if (!n || *n < min || *n > max) {
        return std::unexpected(a + " wants a whole number from " + std::to_string(min) + " to " +
                               std::to_string(max) + ", got \"" + *v + "\"");
      }
      return *n;
    };
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--control") {
      o.control = true;
    } else if (a == "--host") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      o.host = *v;
    } else if (a == "--port") {
      auto v = number(0, 65535);
      if (!v) return std::unexpected(v.error());
      o.port = static_cast<int>(*v);
    } else if (a == "--db") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      o.db_path = *v;
    } else if (a == "--seed") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      if (*v != "demo") return std::unexpected("--seed knows only \"demo\"");
      o.seed_demo = true;
    } else if (a == "--demo-password") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      if (v->empty()) return std::unexpected("--demo-password must not be empty");
      o.demo_password = *v;
    } else if (a == "--seed-user") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      auto u = parse_seed_user(*v);
      if (!u) return std::unexpected(u.error());
      o.seed_users.push_back(*u);
    } else if (a == "--token-ttl") {
      auto v = number(1, int64_t{10} * 365 * 86400);
      if (!v) return std::unexpected(v.error());
      o.token_ttl_secs = *v;
    } else if (a == "--abandon-after") {
      auto v = number(1, int64_t{365} * 86400);
      if (!v) return std::unexpected(v.error());
      o.abandon_after_secs = *v;
    } else if (a == "--secret-file") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      o.secret_file = *v;
    } else if (a == "--updates-dir") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      o.updates_dir = *v;
    } else if (a == "--allow-origin") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      o.allowed_origins.push_back(*v);
    } else if (a == "--public-url") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      std::string url = *v;
      while (!url.empty() && url.back() == '/') url.pop_back();
      o.public_url = url;
    } else {
      return std::unexpected("unknown argument \"" + a + "\" (see --help)");
    }
  }
  return o;
}

std::string usage_text() {
  return R"(kelvory-devservice: the reference tracking service for development, demos and tests.

  --host ADDR              address to bind (default 127.0.0.1; loopback only unless told)
  --port N                 port (default 3099; 0 picks a free one)
  --db PATH                SQLite file (default: a temporary database)
  --seed demo              create the demo organisation, users and a week of data
  --demo-password PW       password of the demo users (default kelvory-demo)
  --seed-user E:P[:ROLE]   create or update a user (role owner, admin or member)
  --token-ttl SECS         token lifetime (default 604800)
  --abandon-after SECS     heartbeat silence after which a session is abandoned (default 600)
  --secret-file PATH       token signing secret (default: random, kept in DB.secret with --db)
  --updates-dir DIR        serve DIR/latest.json and DIR's files under /downloads/
  --control                enable the /__control/ endpoints for tests
  --allow-origin ORIGIN    another page origin to answer CORS for
  --public-url URL         base of the URLs handed out for uploads and images
)";
}

}  // namespace kelv::devservice
