#include "sessions_store.h"

#include <algorithm>

#include "http_frame.h"
#include "timetext.h"

namespace kelv::devservice {
namespace {

#define SESSION_COLUMNS                                                                       \
  "s.id, s.user_id, s.project_id, s.task_id, s.started_at, s.ended_at, s.effective_end_at, "  \
  "s.last_seen_at, s.abandoned, s.discarded, s.is_manual, s.tamper_suspected, s.end_reason, " \
  "s.device_id, s.platform, s.app_version, s.approval_state, s.manual_reason, p.name, "       \
  "p.client_tag, t.title "                                                                    \
  "FROM sessions s JOIN projects p ON p.id = s.project_id LEFT JOIN tasks t ON t.id = s.task_id "

SessionRow read_row(const Query& q) {
  SessionRow s;
  s.id = q.text(0);
  s.user_id = q.text(1);
  s.project_id = q.text(2);
  s.task_id = q.opt_text(3);
  s.started_at = q.i64(4);
  s.ended_at = q.opt_i64(5);
  s.effective_end_at = q.opt_i64(6);
  s.last_seen_at = q.i64(7);
  s.abandoned = q.i64(8) != 0;
  s.discarded = q.i64(9) != 0;
  s.is_manual = q.i64(10) != 0;
  s.tamper_suspected = q.i64(11) != 0;
  s.end_reason = q.opt_text(12);
  s.device_id = q.opt_text(13);
  s.platform = q.opt_text(14);
  s.app_version = q.opt_text(15);
  s.approval_state = q.opt_text(16);
  s.manual_reason = q.opt_text(17);
  s.project_name = q.text(18);
  s.client_tag = q.opt_text(19);
  s.task_title = q.opt_text(20);
  return s;
}

}  // namespace

std::optional<SessionRow> load_session(Tx& tx, const std::string& id) {
  auto q = tx.q("SELECT " SESSION_COLUMNS "WHERE s.id = ?");
  q.bind(1, id);
  if (!q.step()) return std::nullopt;
  return read_row(q);
}

SessionRow own_session(Tx& tx, const std::string& id, const std::string& user_id) {
  auto s = load_session(tx, id);
  if (!s || s->user_id != user_id) not_found("Session");
  return *s;
}

void sweep_abandoned(Tx& tx, int64_t now, int64_t abandon_after_ms) {
  tx.q("UPDATE sessions SET abandoned = 1, effective_end_at = MAX(last_seen_at, started_at) "
       "WHERE ended_at IS NULL AND abandoned = 0 AND is_manual = 0 AND last_seen_at < ?")
      .bind(1, now - abandon_after_ms)
      .run();
}

std::vector<SessionRow> sessions_overlapping(Tx& tx, const std::string& user_id, int64_t from,
                                             std::optional<int64_t> to, int64_t now) {
  auto q = tx.q("SELECT " SESSION_COLUMNS
                "WHERE s.user_id = ? AND s.discarded = 0 AND s.started_at < ? "
                "AND COALESCE(s.effective_end_at, s.ended_at, ?) > ? ORDER BY s.started_at, s.id");
  q.bind(1, user_id).bind(2, to.value_or(INT64_MAX)).bind(3, now).bind(4, from);
  std::vector<SessionRow> out;
  while (q.step()) out.push_back(read_row(q));
  return out;
}

std::vector<SessionRow> live_sessions(Tx& tx, const std::string& user_id) {
  auto q = tx.q("SELECT " SESSION_COLUMNS
                "WHERE s.user_id = ? AND s.ended_at IS NULL AND s.abandoned = 0 "
                "AND s.is_manual = 0 AND s.discarded = 0 ORDER BY s.started_at");
  q.bind(1, user_id);
  std::vector<SessionRow> out;
  while (q.step()) out.push_back(read_row(q));
  return out;
}

std::vector<Span> load_idle_spans(Tx& tx, const std::string& session_id) {
  auto q = tx.q("SELECT from_ms, to_ms FROM idle_spans WHERE session_id = ? ORDER BY from_ms");
  q.bind(1, session_id);
  std::vector<Span> out;
  while (q.step()) out.push_back({q.i64(0), q.i64(1)});
  return out;
}

void save_idle_spans(Tx& tx, const std::string& session_id, const std::vector<Span>& spans) {
  tx.q("DELETE FROM idle_spans WHERE session_id = ?").bind(1, session_id).run();
  for (const Span& s : spans) {
    tx.q("INSERT INTO idle_spans (session_id, from_ms, to_ms) VALUES (?, ?, ?)")
        .bind(1, session_id)
        .bind(2, s.from)
        .bind(3, s.to)
        .run();
  }
}

int64_t worked_seconds(const SessionRow& s, const std::vector<Span>& idle, int64_t now) {
  const int64_t end = s.end_or(now);
  if (end <= s.started_at) return 0;
  const int64_t ms = (end - s.started_at) - overlap_ms(idle, s.started_at, end);
  return std::max<int64_t>(0, ms / 1000);
}

nlohmann::json session_record(Tx& tx, const SessionRow& s, int64_t now) {
  using nlohmann::json;
  const auto idle = load_idle_spans(tx, s.id);
  json spans = json::array();
  for (const Span& x : idle) {
    spans.push_back({{"from", format_time_ms(x.from)}, {"to", format_time_ms(x.to)}});
  }
  json r = {
      {"id", s.id},
      {"projectId", s.project_id},
      {"taskId", s.task_id ? json(*s.task_id) : json(nullptr)},
      {"startedAt", format_time_ms(s.started_at)},
      {"endedAt", s.ended_at ? json(format_time_ms(*s.ended_at)) : json(nullptr)},
      {"abandoned", s.abandoned},
      {"workedSeconds", worked_seconds(s, idle, now)},
      {"idleSpans", spans},
      {"isManual", s.is_manual},
      {"isLiveSession", s.is_live()},
      {"tamperSuspected", s.tamper_suspected},
      {"project",
       {{"id", s.project_id},
        {"name", s.project_name},
        {"clientTag", s.client_tag ? json(*s.client_tag) : json(nullptr)}}},
  };
  // Optional members are left out rather than sent as null: the page treats a present
  // `effectiveEndAt` or `approvalState` as meaningful.
  if (s.effective_end_at) r["effectiveEndAt"] = format_time_ms(*s.effective_end_at);
  if (s.approval_state) r["approvalState"] = *s.approval_state;
  if (s.task_id && s.task_title) r["task"] = {{"id", *s.task_id}, {"title", *s.task_title}};
  if (s.end_reason) r["endReason"] = *s.end_reason;
  if (s.device_id) r["deviceId"] = *s.device_id;
  if (s.platform) r["platform"] = *s.platform;
  if (s.app_version) r["appVersion"] = *s.app_version;
  if (s.manual_reason) r["manualReason"] = *s.manual_reason;
  return r;
}

}  // namespace kelv::devservice
