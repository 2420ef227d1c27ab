// The core's uploads (activity blocks, application and website usage) and the page's
// decisions about idle time.
#include "accounts.h"
#include "activity_store.h"
#include "http_frame.h"
#include "json_input.h"
#include "routes.h"
#include "sessions_store.h"

namespace kelv::devservice {
namespace {

using nlohmann::json;

void activity(Service& svc, const httplib::Request& req, httplib::Response& res) {
  Tx tx(svc.db);
  const Caller c = authenticate(svc, tx, req);
  const auto body = body_object(req);
  const std::string session_id = req_string(body, "sessionId", 64);
  const auto it = body.find("block");
  validate_block(it == body.end() ? json(nullptr) : *it);
  const SessionRow s = own_session(tx, session_id, c.user_id);
  const StoredBlock stored = store_block(tx, s, *it, svc.clock.now_ms());
  tx.commit();
  send_json(
      res, 200,
      {{"accepted", true}, {"duplicate", stored.duplicate}, {"sequenceNo", (*it)["sequenceNo"]}});
}

// Usage lists replace what an earlier upload of the same block sent, because the core sends a
// block's usage again when it re-sends the block after a partial failure.
void usage(Service& svc, const httplib::Request& req, httplib::Response& res, const char* list,
           const char* name_field, const char* table_sql_delete, const char* table_sql_insert) {
  Tx tx(svc.db);
  const Caller c = authenticate(svc, tx, req);
  const auto body = body_object(req);
  const std::string session_id = req_string(body, "sessionId", 64);
  const int64_t block_start = req_time(body, "blockStart");
  const json& items = req_array(body, list);
  std::vector<std::pair<std::string, int64_t>> rows;
  for (const json& item : items) {
    if (!item.is_object()) {
      fail(400, "invalid_field", std::string("Every entry of \"") + list + "\" must be an object.");
    }
    rows.emplace_back(req_string(item, name_field, 512), req_int(item, "seconds", 0, 86400));
  }
  const SessionRow s = own_session(tx, session_id, c.user_id);
  tx.q(table_sql_delete).bind(1, s.id).bind(2, block_start).run();
  for (const auto& [name, secs] : rows) {
    tx.q(table_sql_insert).bind(1, s.id).bind(2, block_start).bind(3, name).bind(4, secs).run();
  }
  tx.commit();
  send_no_content(res);
}

// Idle spans: "discard" leaves the span out of the session's worked time, "keep" counts it
// again.
void idle(Service& svc, const httplib::Request& req, httplib::Response& res, bool keep) {
  Tx tx(svc.db);
  const Caller c = authenticate(svc, tx, req);
  const auto body = body_object(req);
  const std::string session_id = req_string(body, "sessionId", 64);
  const int64_t from = req_time(body, "fromISO");
  const int64_t to = req_time(body, "toISO");
  if (to <= from) fail(400, "invalid_range", "\"toISO\" must lie after \"fromISO\".");
  const SessionRow s = own_session(tx, session_id, c.user_id);
  auto spans = load_idle_spans(tx, s.id);
  spans = keep ? remove_span(spans, {from, to}) : add_span(std::move(spans), {from, to});
  save_idle_spans(tx, s.id, spans);
  tx.commit();
  send_no_content(res);
}

}  // namespace

void register_sync_routes(Router& r) {
  Service& svc = r.service();
  r.post("/sync/activity", [&svc](auto& req, auto& res) { activity(svc, req, res); });
  r.post("/sync/app-usage", [&svc](auto& req, auto& res) {
    usage(svc, req, res, "apps", "appName",
          "DELETE FROM app_usage WHERE session_id = ? AND block_start = ?",
          "INSERT INTO app_usage (session_id, block_start, app_name, seconds) "
          "VALUES (?, ?, ?, ?)");
  });
  r.post("/sync/url-usage", [&svc](auto& req, auto& res) {
    usage(svc, req, res, "urls", "domain",
          "DELETE FROM url_usage WHERE session_id = ? AND block_start = ?",
          "INSERT INTO url_usage (session_id, block_start, domain, seconds) VALUES (?, ?, ?, ?)");
  });
  r.post("/sync/keep-idle", [&svc](auto& req, auto& res) { idle(svc, req, res, true); });
  r.post("/sync/discard-idle", [&svc](auto& req, auto& res) { idle(svc, req, res, false); });
}

}  // namespace kelv::devservice
