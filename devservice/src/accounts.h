// Organisations, users, projects and tasks: creation (for the seeds and the test controls),
// look-ups, and the bearer-token check that every signed-in request goes through.
// Functions taking a `Tx` run inside the caller's transaction; the others are thread-safe.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <optional>
#include <string>

#include "service.h"
#include "sqlite.h"

namespace kelv::devservice {

struct Caller {
  std::string user_id;
  std::string org_id;
  std::string email;
  std::string role;
  int64_t token_expires_at = 0;  // Unix seconds; set by authenticate
  bool is_admin() const { return role == "owner" || role == "admin"; }
};

struct OrgSettings {
  int64_t screenshots_per_block = 1;
  bool blur_screenshots = false;
  int64_t idle_timeout_minutes = 5;
};

std::string normalize_email(const std::string& email);

std::string create_org(Tx& tx, const std::string& name, const OrgSettings& settings);
// Creates the user, or updates password and role when the e-mail is known. `password_hash`
// comes from hash_password, computed before the transaction. Returns the user id.
std::string upsert_user(Tx& tx, const std::string& org_id, const std::string& email,
                        const std::string& password_hash, const std::string& role, int64_t now);
std::string create_project(Tx& tx, const std::string& org_id, const std::string& name,
                           const std::optional<std::string>& client_tag,
                           std::optional<int64_t> archived_at = std::nullopt);
std::string create_task(Tx& tx, const std::string& project_id, const std::string& title,
                        const std::string& status, const std::string& priority, int64_t now);

// The organisation that users created without one join: the first one, created with two
// starter projects when the database has none.
std::string default_org(Tx& tx);

std::optional<Caller> find_user(Tx& tx, const std::string& user_id);

// Checks the bearer token of `req`; throws HttpError 401 ("token_expired" after expiry).
Caller authenticate(Service& svc, Tx& tx, const httplib::Request& req);
std::string issue_token(const Service& svc, const std::string& user_id);

}  // namespace kelv::devservice
