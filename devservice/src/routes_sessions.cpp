// Work sessions: start (one live session per member across devices), stop, heartbeat, notes,
// manual time requests and the listing by time range.
#include <algorithm>

#include "accounts.h"
#include "crypto.h"
#include "http_frame.h"
#include "json_input.h"
#include "routes.h"
#include "sessions_store.h"

namespace kelv::devservice {
namespace {

using nlohmann::json;

constexpr int64_t kFutureSkewMs = 10 * 60 * 1000;
constexpr int64_t kDayMs = 86400 * 1000;

int64_t abandon_ms(const Service& svc) {
  return svc.opts.abandon_after_secs * 1000;
}

// Checks that the project belongs to the member's organisation and is open, and that the task
// (when given) belongs to the project.
void check_project_and_task(Tx& tx, const Caller& c, const std::string& project_id,
                            const std::optional<std::string>& task_id) {
  {
    auto q = tx.q("SELECT archived_at FROM projects WHERE id = ? AND org_id = ?");
    q.bind(1, project_id).bind(2, c.org_id);
    if (!q.step()) not_found("Project");
    if (!q.is_null(0)) fail(409, "archived", "This project is archived.");
  }
  if (task_id) {
    auto q = tx.q("SELECT 1 FROM tasks WHERE id = ? AND project_id = ?");
    q.bind(1, *task_id).bind(2, project_id);
    if (!q.step()) not_found("Task");
  }
}

[[noreturn]] void another_device() {
  fail(409, "session_conflict",
       "This account is already tracking time on another device. Stop it there first.");
}

void start(Service& svc, const httplib::Request& req, httplib::Response& res) {
  Tx tx(svc.db);
  const Caller c = authenticate(svc, tx, req);
  const auto body = body_object(req);
  const std::string id = req_string(body, "id", 64);
  if (!is_client_id(id)) fail(400, "invalid_field", "Field \"id\" is not a valid session id.");
  const int64_t started_at = req_time(body, "startedAt");
  const std::string project_id = req_string(body, "projectId", 64);
  const auto task_id = opt_string(body, "taskId", 64);
  const auto device_id = opt_string(body, "deviceId", 200);
  const auto platform = opt_string(body, "platform", 40);
  const auto app_version = opt_string(body, "appVersion", 40);
  const int64_t now = svc.clock.now_ms();
  sweep_abandoned(tx, now, abandon_ms(svc));

  if (auto existing = load_session(tx, id)) {
    if (existing->user_id != c.user_id) fail(409, "id_taken", "This session id is taken.");
    // A registration retried after its answer was lost: the session is already there.
    send_json(res, 200, session_record(tx, *existing, now));
    return;
  }
  check_project_and_task(tx, c, project_id, task_id);
  if (started_at > now + kFutureSkewMs) {
    fail(400, "invalid_field", "Field \"startedAt\" lies in the future.");
  }
  for (const SessionRow& live : live_sessions(tx, c.user_id)) {
    // Only two known, different device ids prove another device: a device whose id was not
    // known once must not lock its own member out.
    if (live.device_id && device_id && *live.device_id != *device_id) another_device();
    // The same device starting anew: its previous session's stop may still be on its way,
    // so that session ends where the new one begins.
    const int64_t end = std::max(live.started_at, std::min(started_at, now));
    tx.q("UPDATE sessions SET ended_at = ?, end_reason = 'superseded' WHERE id = ?")
        .bind(1, end)
        .bind(2, live.id)
        .run();
  }
  tx.q("INSERT INTO sessions (id, user_id, project_id, task_id, started_at, last_seen_at, "
       "device_id, platform, app_version, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
      .bind(1, id)
      .bind(2, c.user_id)
      .bind(3, project_id)
      .bind(4, task_id)
      .bind(5, started_at)
      .bind(6, std::max(now, started_at))
      .bind(7, device_id)
      .bind(8, platform)
      .bind(9, app_version)
      .bind(10, now)
      .run();
  const json out = session_record(tx, *load_session(tx, id), now);
  tx.commit();
  send_json(res, 201, out);
}

void stop(Service& svc, const httplib::Request& req, httplib::Response& res) {
  Tx tx(svc.db);
  const Caller c = authenticate(svc, tx, req);
  const json body = req.body.empty() ? json::object() : body_object(req);
  const std::string reason = opt_string(body, "endReason", 40).value_or("stopped");
  if (reason != "stopped" && reason != "abrupt_exit") {
    fail(400, "invalid_field", "Field \"endReason\" must be stopped or abrupt_exit.");
  }
  const bool discard = opt_bool(body, "discard").value_or(false);
  const int64_t now = svc.clock.now_ms();
  sweep_abandoned(tx, now, abandon_ms(svc));
  const SessionRow s = own_session(tx, req.matches[1], c.user_id);
  if (s.is_manual) fail(409, "not_running", "A manual entry cannot be stopped.");
  if (s.ended_at) fail(409, "already_stopped", "This session is already stopped.");

  const bool abrupt = reason == "abrupt_exit";
  // An abrupt exit ends the session where it was last seen alive, not when the stop finally
  // arrives. A deliberate stop of a session the service had given up on means the member was
  // still there: it ends now and is no longer abandoned.
  const int64_t end =
      abrupt ? s.effective_end_at.value_or(std::clamp(s.last_seen_at, s.started_at, now))
             : std::max(s.started_at, now);
  tx.q("UPDATE sessions SET ended_at = ?, end_reason = ?, discarded = ?, "
       "abandoned = CASE WHEN ? THEN abandoned ELSE 0 END, "
       "effective_end_at = CASE WHEN ? THEN effective_end_at ELSE NULL END WHERE id = ?")
      .bind(1, end)
      .bind(2, reason)
      .bind(3, discard)
      .bind(4, abrupt)
      .bind(5, abrupt)
      .bind(6, s.id)
      .run();
  tx.commit();
  send_no_content(res);
}

void heartbeat(Service& svc, const httplib::Request& req, httplib::Response& res) {
  Tx tx(svc.db);
  const Caller c = authenticate(svc, tx, req);
  const int64_t now = svc.clock.now_ms();
  sweep_abandoned(tx, now, abandon_ms(svc));
  const SessionRow s = own_session(tx, req.matches[1], c.user_id);
  if (s.is_manual || s.ended_at) fail(409, "not_running", "This session is not running.");
  if (s.abandoned) {
    // The member was only out of reach (offline, asleep); the session resumes unless another
    // device has taken over meanwhile.
    for (const SessionRow& live : live_sessions(tx, c.user_id)) {
      if (live.id != s.id) another_device();
    }
  }
  tx.q("UPDATE sessions SET last_seen_at = MAX(last_seen_at, ?), abandoned = 0, "
       "effective_end_at = NULL WHERE id = ?")
      .bind(1, now)
      .bind(2, s.id)
      .run();
  tx.commit();
  send_no_content(res);
}

void add_note(Service& svc, const httplib::Request& req, httplib::Response& res) {
  Tx tx(svc.db);
  const Caller c = authenticate(svc, tx, req);
  const auto body = body_object(req);
  const std::string text = req_text(body, "body", 5000);
  const SessionRow s = own_session(tx, req.matches[1], c.user_id);
  const int64_t now = svc.clock.now_ms();
  tx.q("INSERT INTO notes (session_id, body, created_at) VALUES (?, ?, ?)")
      .bind(1, s.id)
      .bind(2, text)
      .bind(3, now)
      .run();
  const int64_t id = tx.last_insert_rowid();
  tx.commit();
  send_json(res, 201, {{"id", id}, {"sessionId", s.id}, {"body", text}});
}

// Characters (code points) of a UTF-8 text, as a member counts them in the dialog.
size_t characters(const std::string& s) {
  return static_cast<size_t>(
      std::count_if(s.begin(), s.end(), [](char ch) { return (ch & 0xC0) != 0x80; }));
}

constexpr size_t kMaxReasonChars = 500;

// A time request checks everything the dialog checks, and more, because a service cannot trust
// its client: every refusal is a 4xx whose text the dialog shows as it is.
void manual(Service& svc, const httplib::Request& req, httplib::Response& res) {
  Tx tx(svc.db);
  const Caller c = authenticate(svc, tx, req);
  const auto body = body_object(req);
  const auto project_id = opt_string(body, "projectId", 64);
  if (!project_id || project_id->empty()) fail(400, "invalid_field", "Choose a project.");
  const auto task_id = opt_string(body, "taskId", 64);
  const int64_t started_at = req_time(body, "startedAt");
  const int64_t ended_at = req_time(body, "endedAt");
  const std::string reason =
      trim(opt_string(body, "manualReason", 4 * kMaxReasonChars + 64).value_or(""));
  const int64_t now = svc.clock.now_ms();
  if (ended_at <= started_at) fail(400, "invalid_range", "The end has to be after the start.");
  // A minute of grace for a client clock slightly ahead of ours.
  if (ended_at > now + 60 * 1000) {
    fail(400, "invalid_range", "That ends in the future — request time once you've worked it.");
  }
  if (ended_at - started_at > kDayMs) {
    fail(400, "invalid_range", "A single entry can't be longer than 24 hours.");
  }
  if (started_at < now - 90 * kDayMs) {
    fail(400, "invalid_range", "That's more than 90 days ago, which is too far back to add.");
  }
  if (is_blank(reason)) {
    fail(400, "invalid_field", "Give a reason, so that an admin can decide on the request.");
  }
  if (characters(reason) > kMaxReasonChars) {
    fail(400, "invalid_field", "The reason can be at most 500 characters.");
  }
  check_project_and_task(tx, c, *project_id, task_id);
  sweep_abandoned(tx, now, abandon_ms(svc));
  for (const SessionRow& s : sessions_overlapping(tx, c.user_id, started_at, ended_at, now)) {
    if (s.approval_state.value_or("") != "rejected") {
      fail(409, "overlap", "That overlaps time already logged.");
    }
  }
  const std::string id = uuid_v4();
  const char* state = c.is_admin() ? "approved" : "pending";
  tx.q("INSERT INTO sessions (id, user_id, project_id, task_id, started_at, ended_at, "
       "last_seen_at, end_reason, is_manual, approval_state, manual_reason, created_at) "
       "VALUES (?, ?, ?, ?, ?, ?, ?, 'manual', 1, ?, ?, ?)")
      .bind(1, id)
      .bind(2, c.user_id)
      .bind(3, *project_id)
      .bind(4, task_id)
      .bind(5, started_at)
      .bind(6, ended_at)
      .bind(7, now)
      .bind(8, state)
      .bind(9, reason)
      .bind(10, now)
      .run();
  const json out = session_record(tx, *load_session(tx, id), now);
  tx.commit();
  send_json(res, 201, out);
}

// The member a session belongs to, when that member is in the caller's organisation; another
// organisation's entry answers 404 like an unknown one.
std::string member_email_in_org(Tx& tx, const std::string& user_id, const std::string& org_id) {
  auto q = tx.q("SELECT email FROM users WHERE id = ? AND org_id = ?");
  q.bind(1, user_id).bind(2, org_id);
  if (!q.step()) not_found("Session");
  return q.text(0);
}

void require_reviewer(const Caller& c) {
  if (!c.is_admin()) fail(403, "forbidden", "Only an owner or admin can review time requests.");
}

// The organisation's time requests awaiting a decision, oldest first, each with its member.
void pending_requests(Service& svc, const httplib::Request& req, httplib::Response& res) {
  Tx tx(svc.db);
  const Caller c = authenticate(svc, tx, req);
  require_reviewer(c);
  const int64_t now = svc.clock.now_ms();
  std::vector<std::pair<std::string, std::string>> found;  // session id, member e-mail
  {
    auto q = tx.q(
        "SELECT s.id, u.email FROM sessions s JOIN users u ON u.id = s.user_id "
        "WHERE u.org_id = ? AND s.is_manual = 1 AND s.approval_state = 'pending' "
        "AND s.discarded = 0 ORDER BY s.started_at, s.id");
    q.bind(1, c.org_id);
    while (q.step()) found.emplace_back(q.text(0), q.text(1));
  }
  json out = json::array();
  for (const auto& [id, email] : found) {
    const SessionRow s = *load_session(tx, id);
    json r = session_record(tx, s, now);
    r["member"] = {{"id", s.user_id}, {"email", email}};
    out.push_back(std::move(r));
  }
  tx.commit();
  send_json(res, 200, out);
}

// An owner's or admin's decision on a pending time request of their organisation.
void review(Service& svc, const httplib::Request& req, httplib::Response& res) {
  Tx tx(svc.db);
  const Caller c = authenticate(svc, tx, req);
  require_reviewer(c);
  const auto body = body_object(req);
  const std::string decision = req_string(body, "decision", 20);
  if (decision != "approved" && decision != "rejected") {
    fail(400, "invalid_field", "The decision is either approved or rejected.");
  }
  const int64_t now = svc.clock.now_ms();
  sweep_abandoned(tx, now, abandon_ms(svc));
  const auto s = load_session(tx, req.matches[1]);
  if (!s || s->discarded) not_found("Session");
  const std::string email = member_email_in_org(tx, s->user_id, c.org_id);
  if (!s->is_manual) fail(409, "not_a_request", "Only time requests are reviewed.");
  if (s->approval_state.value_or("") != "pending") {
    fail(409, "already_reviewed", "This request has already been decided.");
  }
  if (decision == "approved") {
    // Tracked time may have been logged over the request since it was made; approving it
    // then would count the same time twice.
    for (const SessionRow& o :
         sessions_overlapping(tx, s->user_id, s->started_at, s->end_or(now), now)) {
      if (o.id != s->id && o.approval_state.value_or("") != "rejected") {
        fail(409, "overlap", "This request overlaps time logged since; reject it instead.");
      }
    }
  }
  tx.q("UPDATE sessions SET approval_state = ? WHERE id = ?")
      .bind(1, decision)
      .bind(2, s->id)
      .run();
  json out = session_record(tx, *load_session(tx, s->id), now);
  out["member"] = {{"id", s->user_id}, {"email", email}};
  tx.commit();
  send_json(res, 200, out);
}

void list(Service& svc, const httplib::Request& req, httplib::Response& res) {
  Tx tx(svc.db);
  const Caller c = authenticate(svc, tx, req);
  const int64_t from = required_query_time(req, "from");
  const auto to = query_time(req, "to");
  if (to && *to < from) fail(400, "invalid_query", "\"to\" lies before \"from\".");
  const int64_t now = svc.clock.now_ms();
  sweep_abandoned(tx, now, abandon_ms(svc));
  json out = json::array();
  for (const SessionRow& s : sessions_overlapping(tx, c.user_id, from, to, now)) {
    out.push_back(session_record(tx, s, now));
  }
  tx.commit();
  send_json(res, 200, out);
}

void get_one(Service& svc, const httplib::Request& req, httplib::Response& res) {
  Tx tx(svc.db);
  const Caller c = authenticate(svc, tx, req);
  const int64_t now = svc.clock.now_ms();
  sweep_abandoned(tx, now, abandon_ms(svc));
  const SessionRow s = own_session(tx, req.matches[1], c.user_id);
  const json out = session_record(tx, s, now);
  tx.commit();
  send_json(res, 200, out);
}

}  // namespace

void register_session_routes(Router& r) {
  Service& svc = r.service();
  r.post("/sessions/start", [&svc](auto& req, auto& res) { start(svc, req, res); });
  r.post("/sessions/manual", [&svc](auto& req, auto& res) { manual(svc, req, res); });
  r.post(R"(/sessions/([^/]+)/stop)", [&svc](auto& req, auto& res) { stop(svc, req, res); });
  r.post(R"(/sessions/([^/]+)/heartbeat)",
         [&svc](auto& req, auto& res) { heartbeat(svc, req, res); });
  r.post(R"(/sessions/([^/]+)/notes)", [&svc](auto& req, auto& res) { add_note(svc, req, res); });
  r.post(R"(/sessions/([^/]+)/review)", [&svc](auto& req, auto& res) { review(svc, req, res); });
  r.get("/approvals", [&svc](auto& req, auto& res) { pending_requests(svc, req, res); });
  r.get("/sessions", [&svc](auto& req, auto& res) { list(svc, req, res); });
  r.get(R"(/sessions/([^/]+))", [&svc](auto& req, auto& res) { get_one(svc, req, res); });
}

}  // namespace kelv::devservice
