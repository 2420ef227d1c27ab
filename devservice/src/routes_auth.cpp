// Accounts: sign-in, the signed-in member, consent, and the organisation's settings.
#include "accounts.h"
#include "http_frame.h"
#include "json_input.h"
#include "password.h"
#include "routes.h"

namespace kelv::devservice {
namespace {

nlohmann::json settings_json(Tx& tx, const std::string& org_id) {
  auto q = tx.q(
      "SELECT name, screenshots_per_block, blur_screenshots, idle_timeout_minutes FROM orgs "
      "WHERE id = ?");
  q.bind(1, org_id);
  if (!q.step()) not_found("Organisation");
  return {{"name", q.text(0)},
          {"screenshotsPerBlock", q.i64(1)},
          {"blurScreenshots", q.i64(2) != 0},
          {"idleTimeoutMinutes", q.i64(3)}};
}

void login(Service& svc, const httplib::Request& req, httplib::Response& res) {
  const auto body = body_object(req);
  const std::string email = normalize_email(req_string(body, "email", 320));
  const std::string password = req_string(body, "password", 1024);
  std::string user_id, hash, role, org_id;
  {
    Tx tx(svc.db);
    auto q = tx.q("SELECT id, password_hash, role, org_id FROM users WHERE email = ?");
    q.bind(1, email);
    if (q.step()) {
      user_id = q.text(0);
      hash = q.text(1);
      role = q.text(2);
      org_id = q.text(3);
    }
  }
  // The slow hash check runs without the database lock so that other requests go on.
  if (user_id.empty() || !verify_password(hash, password)) {
    fail(401, "invalid_credentials", "Wrong e-mail or password.");
  }
  send_json(res, 200,
            {{"token", issue_token(svc, user_id)},
             {"user", {{"id", user_id}, {"email", email}, {"role", role}, {"orgId", org_id}}}});
}

void me(Service& svc, const httplib::Request& req, httplib::Response& res) {
  Tx tx(svc.db);
  const Caller c = authenticate(svc, tx, req);
  auto q = tx.q(
      "SELECT u.consent_version, u.daily_target_minutes, u.weekly_target_minutes, o.name "
      "FROM users u JOIN orgs o ON o.id = u.org_id WHERE u.id = ?");
  q.bind(1, c.user_id);
  if (!q.step()) fail(401, "invalid_token", "This account no longer exists.");
  nlohmann::json out = {{"id", c.user_id},
                        {"email", c.email},
                        {"name", c.email.substr(0, c.email.find('@'))},
                        {"role", c.role},
                        {"orgId", c.org_id},
                        {"orgName", q.text(3)},
                        {"consentVersion", q.i64(0)},
                        {"dailyTargetMinutes", q.i64(1)},
                        {"weeklyTargetMinutes", q.i64(2)}};
  // Renew once less than half of the lifetime is left, so a member who opens the application
  // now and then is never signed out while using it.
  const int64_t left = c.token_expires_at - svc.clock.now_secs();
  if (left * 2 < svc.opts.token_ttl_secs) out["token"] = issue_token(svc, c.user_id);
  send_json(res, 200, out);
}

void consent(Service& svc, const httplib::Request& req, httplib::Response& res) {
  Tx tx(svc.db);
  const Caller c = authenticate(svc, tx, req);
  const auto body = body_object(req);
  const int64_t version = req_int(body, "version", 1, 1000000);
  tx.q("UPDATE users SET consent_version = MAX(consent_version, ?) WHERE id = ?")
      .bind(1, version)
      .bind(2, c.user_id)
      .run();
  tx.commit();
  send_no_content(res);
}

void get_settings(Service& svc, const httplib::Request& req, httplib::Response& res) {
  Tx tx(svc.db);
  const Caller c = authenticate(svc, tx, req);
  send_json(res, 200, settings_json(tx, c.org_id));
}

void patch_settings(Service& svc, const httplib::Request& req, httplib::Response& res) {
  Tx tx(svc.db);
  const Caller c = authenticate(svc, tx, req);
  if (!c.is_admin()) fail(403, "forbidden", "Only owners and admins can change settings.");
  const auto body = body_object(req);
  const auto per_block = opt_int(body, "screenshotsPerBlock", 0, 30);
  const auto blur = opt_bool(body, "blurScreenshots");
  const auto idle = opt_int(body, "idleTimeoutMinutes", 1, 240);
  tx.q("UPDATE orgs SET screenshots_per_block = COALESCE(?, screenshots_per_block), "
       "blur_screenshots = COALESCE(?, blur_screenshots), "
       "idle_timeout_minutes = COALESCE(?, idle_timeout_minutes) WHERE id = ?")
      .bind(1, per_block)
      .bind(2, blur)
      .bind(3, idle)
      .bind(4, c.org_id)
      .run();
  auto out = settings_json(tx, c.org_id);
  tx.commit();
  send_json(res, 200, out);
}

}  // namespace

void register_auth_routes(Router& r) {
  Service& svc = r.service();
  r.post("/auth/login", [&svc](auto& req, auto& res) { login(svc, req, res); });
  r.get("/auth/me", [&svc](auto& req, auto& res) { me(svc, req, res); });
  r.post("/auth/consent", [&svc](auto& req, auto& res) { consent(svc, req, res); });
  r.get("/orgs/settings", [&svc](auto& req, auto& res) { get_settings(svc, req, res); });
  r.patch("/orgs/settings", [&svc](auto& req, auto& res) { patch_settings(svc, req, res); });
}

}  // namespace kelv::devservice
