// Test controls under /__control/, registered only with --control: scripted faults, the log of
// received requests, the service clock, and quick creation of users, projects and review
// states.
#include "accounts.h"
#include "http_frame.h"
#include "json_input.h"
#include "password.h"
#include "routes.h"
#include "sessions_store.h"
#include "timetext.h"

namespace kelv::devservice {
namespace {

using nlohmann::json;

void add_fault(Service& svc, const httplib::Request& req, httplib::Response& res) {
  const auto body = body_object(req);
  FaultRule rule;
  rule.pattern = req_string(body, "path", 500);
  rule.method = opt_string(body, "method", 10).value_or("");
  rule.remaining = static_cast<int>(opt_int(body, "count", 1, 1000000).value_or(1));
  rule.status = static_cast<int>(opt_int(body, "status", 100, 599).value_or(0));
  rule.delay_ms = static_cast<int>(opt_int(body, "delayMs", 0, 600000).value_or(0));
  rule.drop = opt_bool(body, "drop").value_or(false);
  if (opt_bool(body, "nonJson").value_or(false)) {
    rule.body = "<html><body><h1>Bad Gateway</h1></body></html>";
    rule.content_type = "text/html";
    if (rule.status == 0) rule.status = 502;
  }
  if (auto b = opt_string(body, "body", 1 << 20)) {
    rule.body = *b;
    rule.content_type = opt_string(body, "contentType", 200).value_or("application/json");
  }
  if (rule.status == 0 && rule.delay_ms == 0 && !rule.drop) {
    fail(400, "invalid_field", "A fault needs \"status\", \"nonJson\", \"delayMs\" or \"drop\".");
  }
  svc.control.add_fault(std::move(rule));
  send_json(res, 201, {{"faults", svc.control.faults()}});
}

void requests(Service& svc, const httplib::Request& req, httplib::Response& res) {
  int64_t since = 0;
  if (req.has_param("since")) {
    try {
      since = std::stoll(req.get_param_value("since"));
    } catch (const std::exception&) {
      fail(400, "invalid_query", "Query parameter \"since\" must be a number.");
    }
  }
  send_json(res, 200, {{"requests", svc.control.requests(since)}});
}

json clock_json(const Service& svc) {
  return {{"now", format_time_ms(svc.clock.now_ms())},
          {"offsetSeconds", svc.clock.offset_ms() / 1000}};
}

void advance_clock(Service& svc, const httplib::Request& req, httplib::Response& res) {
  const auto body = body_object(req);
  const int64_t secs = req_int(body, "advanceSeconds", 0, int64_t{10} * 365 * 86400);
  svc.clock.advance(secs * 1000);
  send_json(res, 200, clock_json(svc));
}

void create_user(Service& svc, const httplib::Request& req, httplib::Response& res) {
  const auto body = body_object(req);
  const std::string email = normalize_email(req_string(body, "email", 320));
  if (email.find('@') == std::string::npos) fail(400, "invalid_field", "Invalid e-mail.");
  const std::string password = req_string(body, "password", 1024);
  if (password.empty()) fail(400, "invalid_field", "Field \"password\" must not be empty.");
  const std::string role = opt_string(body, "role", 20).value_or("member");
  if (role != "owner" && role != "admin" && role != "member") {
    fail(400, "invalid_field", "Field \"role\" must be owner, admin or member.");
  }
  const auto org_id = opt_string(body, "orgId", 64);
  const auto new_org = opt_string(body, "newOrg", 200);
  const auto consent = opt_int(body, "consentVersion", 0, 1000000);
  const std::string hash = hash_password(password);  // slow: before taking the lock
  Tx tx(svc.db);
  std::string org;
  if (new_org) {
    org = create_org(tx, *new_org, OrgSettings{});
    const std::string p = create_project(tx, org, "General", std::nullopt);
    create_task(tx, p, "First task", "todo", "medium", svc.clock.now_ms());
  } else if (org_id) {
    auto q = tx.q("SELECT id FROM orgs WHERE id = ?");
    q.bind(1, *org_id);
    if (!q.step()) not_found("Organisation");
    org = *org_id;
  } else {
    org = default_org(tx);
  }
  const std::string id = upsert_user(tx, org, email, hash, role, svc.clock.now_ms());
  if (consent) {
    tx.q("UPDATE users SET consent_version = ? WHERE id = ?").bind(1, *consent).bind(2, id).run();
  }
  tx.commit();
  send_json(res, 201,
            {{"id", id},
             {"email", email},
             {"role", role},
             {"orgId", org},
             {"token", issue_token(svc, id)}});
}

void create_project_route(Service& svc, const httplib::Request& req, httplib::Response& res) {
  const auto body = body_object(req);
  const std::string name = req_text(body, "name", 200);
  const auto tag = opt_string(body, "clientTag", 100);
  const bool archived = opt_bool(body, "archived").value_or(false);
  const auto org_id = opt_string(body, "orgId", 64);
  const json tasks = body.contains("tasks") ? req_array(body, "tasks") : json::array();
  Tx tx(svc.db);
  const std::string org = org_id ? *org_id : default_org(tx);
  {
    auto q = tx.q("SELECT 1 FROM orgs WHERE id = ?");
    q.bind(1, org);
    if (!q.step()) not_found("Organisation");
  }
  const int64_t now = svc.clock.now_ms();
  const std::string id =
      create_project(tx, org, name, tag, archived ? std::optional(now) : std::nullopt);
  json out = {{"id", id}, {"name", name}, {"orgId", org}, {"tasks", json::array()}};
  for (const json& t : tasks) {
    if (!t.is_object()) fail(400, "invalid_field", "Every task must be an object.");
    const std::string title = req_text(t, "title", 200);
    const std::string status = opt_string(t, "status", 20).value_or("todo");
    if (status != "todo" && status != "in_progress" && status != "done") {
      fail(400, "invalid_field", "Task status must be todo, in_progress or done.");
    }
    const std::string priority = opt_string(t, "priority", 40).value_or("medium");
    const std::string tid = create_task(tx, id, title, status, priority, now);
    out["tasks"].push_back({{"id", tid}, {"title", title}, {"status", status}});
  }
  tx.commit();
  send_json(res, 201, out);
}

void review(Service& svc, const httplib::Request& req, httplib::Response& res) {
  const auto body = body_object(req);
  const auto state = opt_string(body, "approvalState", 20);
  if (state && *state != "pending" && *state != "approved" && *state != "rejected") {
    fail(400, "invalid_field", "Field \"approvalState\" must be pending, approved or rejected.");
  }
  const auto tamper = opt_bool(body, "tamperSuspected");
  Tx tx(svc.db);
  const std::string id = req.matches[1];
  if (!load_session(tx, id)) not_found("Session");
  tx.q("UPDATE sessions SET approval_state = COALESCE(?, approval_state), "
       "tamper_suspected = COALESCE(?, tamper_suspected) WHERE id = ?")
      .bind(1, state)
      .bind(2, tamper)
      .bind(3, id)
      .run();
  const json out = session_record(tx, *load_session(tx, id), svc.clock.now_ms());
  tx.commit();
  send_json(res, 200, out);
}

}  // namespace

void register_control_routes(Router& r) {
  Service& svc = r.service();
  r.post("/__control/faults", [&svc](auto& req, auto& res) { add_fault(svc, req, res); });
  r.get("/__control/faults", [&svc](auto&, auto& res) {
    send_json(res, 200, {{"faults", svc.control.faults()}});
  });
  r.del("/__control/faults", [&svc](auto&, auto& res) {
    svc.control.clear_faults();
    send_no_content(res);
  });
  r.get("/__control/requests", [&svc](auto& req, auto& res) { requests(svc, req, res); });
  r.del("/__control/requests", [&svc](auto&, auto& res) {
    svc.control.clear_requests();
    send_no_content(res);
  });
  r.get("/__control/clock", [&svc](auto&, auto& res) { send_json(res, 200, clock_json(svc)); });
  r.post("/__control/clock", [&svc](auto& req, auto& res) { advance_clock(svc, req, res); });
  r.post("/__control/users", [&svc](auto& req, auto& res) { create_user(svc, req, res); });
  r.post("/__control/projects",
         [&svc](auto& req, auto& res) { create_project_route(svc, req, res); });
  r.post(R"(/__control/sessions/([^/]+)/review)",
         [&svc](auto& req, auto& res) { review(svc, req, res); });
}

}  // namespace kelv::devservice
