#include "accounts.h"

#include <algorithm>

#include "crypto.h"
#include "http_frame.h"
#include "json_input.h"
#include "jwt.h"

namespace kelv::devservice {

std::string normalize_email(const std::string& email) {
  std::string out = trim(email);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string create_org(Tx& tx, const std::string& name, const OrgSettings& s) {
  const std::string id = uuid_v4();
  tx.q("INSERT INTO orgs (id, name, screenshots_per_block, blur_screenshots, "
       "idle_timeout_minutes) VALUES (?, ?, ?, ?, ?)")
      .bind(1, id)
      .bind(2, name)
      .bind(3, s.screenshots_per_block)
      .bind(4, s.blur_screenshots)
      .bind(5, s.idle_timeout_minutes)
      .run();
  return id;
}

std::string upsert_user(Tx& tx, const std::string& org_id, const std::string& email,
                        const std::string& password_hash, const std::string& role, int64_t now) {
  const std::string norm = normalize_email(email);
  {
    auto q = tx.q("SELECT id FROM users WHERE email = ?");
    q.bind(1, norm);
    if (q.step()) {
      const std::string id = q.text(0);
      tx.q("UPDATE users SET password_hash = ?, role = ? WHERE id = ?")
          .bind(1, password_hash)
          .bind(2, role)
          .bind(3, id)
          .run();
      return id;
    }
  }
  const std::string id = uuid_v4();
  tx.q("INSERT INTO users (id, org_id, email, password_hash, role, created_at) "
       "VALUES (?, ?, ?, ?, ?, ?)")
      .bind(1, id)
      .bind(2, org_id)
      .bind(3, norm)
      .bind(4, password_hash)
      .bind(5, role)
      .bind(6, now)
      .run();
  return id;
}

std::string create_project(Tx& tx, const std::string& org_id, const std::string& name,
                           const std::optional<std::string>& client_tag,
                           std::optional<int64_t> archived_at) {
  const std::string id = uuid_v4();
  tx.q("INSERT INTO projects (id, org_id, name, client_tag, archived_at, position) "
       "VALUES (?, ?, ?, ?, ?, (SELECT COUNT(*) FROM projects WHERE org_id = ?))")
      .bind(1, id)
      .bind(2, org_id)
      .bind(3, name)
      .bind(4, client_tag)
      .bind(5, archived_at)
      .bind(6, org_id)
      .run();
  return id;
}

std::string create_task(Tx& tx, const std::string& project_id, const std::string& title,
                        const std::string& status, const std::string& priority, int64_t now) {
  const std::string id = uuid_v4();
  tx.q("INSERT INTO tasks (id, project_id, title, status, priority, created_at) "
       "VALUES (?, ?, ?, ?, ?, ?)")
      .bind(1, id)
      .bind(2, project_id)
      .bind(3, title)
      .bind(4, status)
      .bind(5, priority)
      .bind(6, now)
      .run();
  return id;
}

std::string default_org(Tx& tx) {
  {
    auto q = tx.q("SELECT id FROM orgs ORDER BY rowid LIMIT 1");
    if (q.step()) return q.text(0);
  }
  const std::string org = create_org(tx, "Test organisation", OrgSettings{});
  const std::string alpha = create_project(tx, org, "Alpha", std::string("Acme"));
  create_task(tx, alpha, "Write the brief", "todo", "high", 0);
  create_task(tx, alpha, "Build the prototype", "in_progress", "medium", 0);
  create_task(tx, alpha, "Kick-off meeting", "done", "low", 0);
  create_project(tx, org, "Beta", std::nullopt);
  return org;
}

std::optional<Caller> find_user(Tx& tx, const std::string& user_id) {
  auto q = tx.q("SELECT id, org_id, email, role FROM users WHERE id = ?");
  q.bind(1, user_id);
  if (!q.step()) return std::nullopt;
  return Caller{q.text(0), q.text(1), q.text(2), q.text(3)};
}

std::string issue_token(const Service& svc, const std::string& user_id) {
  const int64_t now = svc.clock.now_secs();
  return sign_token(svc.secret, {user_id, now, now + svc.opts.token_ttl_secs});
}

Caller authenticate(Service& svc, Tx& tx, const httplib::Request& req) {
  const std::string header = req.get_header_value("Authorization");
  static constexpr std::string_view kBearer = "Bearer ";
  if (header.size() <= kBearer.size() || header.compare(0, kBearer.size(), kBearer) != 0) {
    fail(401, "unauthorized", "Please sign in.");
  }
  const auto claims = verify_token(svc.secret, std::string_view(header).substr(kBearer.size()),
                                   svc.clock.now_secs());
  if (!claims) {
    if (claims.error() == TokenError::expired) {
      fail(401, "token_expired", "Your session expired. Please sign in again.");
    }
    fail(401, "invalid_token", "Your session is no longer valid. Please sign in again.");
  }
  auto caller = find_user(tx, claims->user_id);
  if (!caller) fail(401, "invalid_token", "This account no longer exists.");
  caller->token_expires_at = claims->expires_at;
  return *caller;
}

}  // namespace kelv::devservice
