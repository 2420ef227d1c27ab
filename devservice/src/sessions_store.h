// Work sessions in the database: loading with their project and task, the abandonment of
// sessions whose heartbeats stopped, worked-time arithmetic, and the session record that
// clients read. Every function runs inside the caller's transaction.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "idle_spans.h"
#include "sqlite.h"

namespace kelv::devservice {

struct SessionRow {
  std::string id;
  std::string user_id;
  std::string project_id;
  std::optional<std::string> task_id;
  int64_t started_at = 0;
  std::optional<int64_t> ended_at;
  std::optional<int64_t> effective_end_at;
  int64_t last_seen_at = 0;
  bool abandoned = false;
  bool discarded = false;
  bool is_manual = false;
  bool tamper_suspected = false;
  std::optional<std::string> end_reason, device_id, platform, app_version, approval_state,
      manual_reason;
  std::string project_name;
  std::optional<std::string> client_tag;
  std::optional<std::string> task_title;

  bool is_live() const { return !ended_at && !abandoned && !is_manual && !discarded; }
  // The end that counts: the service's own end for an abandoned session, else the stop time,
  // else `now` for a session still running.
  int64_t end_or(int64_t now) const {
    return effective_end_at ? *effective_end_at : ended_at ? *ended_at : now;
  }
};

std::optional<SessionRow> load_session(Tx& tx, const std::string& id);
// The caller's own session; another member's session answers 404 exactly like an unknown one,
// so that ids of other members cannot be probed.
SessionRow own_session(Tx& tx, const std::string& id, const std::string& user_id);

// Marks sessions abandoned whose last sign of life is older than `abandon_after_ms`.
void sweep_abandoned(Tx& tx, int64_t now, int64_t abandon_after_ms);

// The member's sessions overlapping [from, to), discarded ones left out, oldest first.
std::vector<SessionRow> sessions_overlapping(Tx& tx, const std::string& user_id, int64_t from,
                                             std::optional<int64_t> to, int64_t now);
// Live sessions of the member (not ended, not abandoned), oldest first.
std::vector<SessionRow> live_sessions(Tx& tx, const std::string& user_id);

std::vector<Span> load_idle_spans(Tx& tx, const std::string& session_id);
void save_idle_spans(Tx& tx, const std::string& session_id, const std::vector<Span>& spans);

// Worked seconds: the session's span minus its idle spans, never below zero.
int64_t worked_seconds(const SessionRow& s, const std::vector<Span>& idle, int64_t now);

nlohmann::json session_record(Tx& tx, const SessionRow& s, int64_t now);

}  // namespace kelv::devservice
