#include "activity_store.h"

#include <algorithm>
#include <limits>

#include "chain.h"
#include "http_frame.h"
#include "json_input.h"
#include "timetext.h"

namespace kelv::devservice {
namespace {

using nlohmann::json;

constexpr int64_t kI64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kI64Min = std::numeric_limits<int64_t>::min();

bool is_hex64(const std::string& s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

ChainFields fields_of(const std::string& session_id, const json& b) {
  ChainFields f;
  f.session_id = session_id;
  f.sequence_no = static_cast<uint32_t>(b.at("sequenceNo").get<uint64_t>());
  f.block_start = b.at("blockStart").get<std::string>();
  f.block_end = b.at("blockEnd").get<std::string>();
  f.keyboard_pct = b.at("keyboardPct").get<double>();
  f.mouse_pct = b.at("mousePct").get<double>();
  f.activity_pct = b.at("activityPct").get<double>();
  f.idle_seconds = b.at("idleSeconds").get<int64_t>();
  return f;
}

}  // namespace

void validate_block(const json& b) {
  if (!b.is_object()) fail(400, "invalid_field", "Field \"block\" must be an object.");
  const int64_t start = req_time(b, "blockStart");
  const int64_t end = req_time(b, "blockEnd");
  if (end < start) fail(400, "invalid_field", "Field \"blockEnd\" lies before \"blockStart\".");
  req_number(b, "keyboardPct", 0, 100);
  req_number(b, "mousePct", 0, 100);
  req_number(b, "activityPct", 0, 100);
  req_int(b, "idleSeconds", 0, kI64Max);
  req_int(b, "sequenceNo", 0, std::numeric_limits<uint32_t>::max());
  req_string(b, "prevHash", 128);
  if (!is_hex64(req_string(b, "hash", 128))) {
    fail(400, "invalid_field", "Field \"hash\" must be 64 lower-case hexadecimal digits.");
  }
  opt_int(b, "creditedSeconds", 0, kI64Max);
  opt_int(b, "suspendedSeconds", 0, kI64Max);
  opt_int(b, "clockSkewSeconds", kI64Min, kI64Max);
  opt_int(b, "pauseDefinitionSecs", kI64Min, kI64Max);
  opt_int(b, "syntheticInputSecs", kI64Min, kI64Max);
  opt_string(b, "jigglerProcess", 1024);
}

StoredBlock store_block(Tx& tx, const SessionRow& session, const json& block, int64_t now) {
  const ChainFields f = fields_of(session.id, block);
  const std::string hash = block.at("hash").get<std::string>();
  const std::string prev = block.at("prevHash").get<std::string>();
  const std::string payload = block.dump();  // members sorted: a canonical text
  const int64_t seq = f.sequence_no;

  StoredBlock out;
  bool same_seq_other = false;
  {
    auto q = tx.q("SELECT payload FROM blocks WHERE session_id = ? AND sequence_no = ?");
    q.bind(1, session.id).bind(2, seq);
    while (q.step()) {
      if (q.text(0) == payload) {
        out.duplicate = true;
      } else {
        same_seq_other = true;
      }
    }
  }
  if (out.duplicate) return out;

  std::string status = "ok";
  if (chain_hash(prev, f) != hash) {
    status = "bad_hash";
  } else if (same_seq_other) {
    status = "fork";
  } else if (seq == 0 || prev == kGenesis) {
    if (seq != 0 || prev != kGenesis) status = "bad_link";
  } else {
    bool any = false, linked = false;
    auto q = tx.q("SELECT hash FROM blocks WHERE session_id = ? AND sequence_no = ?");
    q.bind(1, session.id).bind(2, seq - 1);
    while (q.step()) {
      any = true;
      linked = linked || q.text(0) == prev;
    }
    status = !any ? "unlinked" : linked ? "ok" : "bad_link";
  }

  // Blocks may arrive out of order (a queued block is flushed after a newer one was sent
  // directly), so the successor that came first is checked against this block now.
  bool successor_broken = false;
  {
    auto q = tx.q(
        "SELECT id, prev_hash, chain_status FROM blocks WHERE session_id = ? AND sequence_no = ?");
    q.bind(1, session.id).bind(2, seq + 1);
    std::vector<std::pair<int64_t, std::string>> updates;
    while (q.step()) {
      if (q.text(2) != "unlinked") continue;
      const bool linked = q.text(1) == hash;
      successor_broken = successor_broken || !linked;
      updates.emplace_back(q.i64(0), linked ? "ok" : "bad_link");
    }
    for (const auto& [id, st] : updates) {
      tx.q("UPDATE blocks SET chain_status = ? WHERE id = ?").bind(1, st).bind(2, id).run();
    }
  }

  tx.q("INSERT INTO blocks (session_id, sequence_no, prev_hash, hash, block_start, block_end, "
       "keyboard_pct, mouse_pct, activity_pct, idle_seconds, credited_seconds, chain_status, "
       "payload, received_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
      .bind(1, session.id)
      .bind(2, seq)
      .bind(3, prev)
      .bind(4, hash)
      .bind(5, *parse_time_ms(f.block_start))
      .bind(6, *parse_time_ms(f.block_end))
      .bind(7, f.keyboard_pct)
      .bind(8, f.mouse_pct)
      .bind(9, f.activity_pct)
      .bind(10, f.idle_seconds)
      .bind(11, block.contains("creditedSeconds") && block["creditedSeconds"].is_number_integer()
                    ? std::optional<int64_t>(block["creditedSeconds"].get<int64_t>())
                    : std::nullopt)
      .bind(12, status)
      .bind(13, payload)
      .bind(14, now)
      .run();

  out.chain_status = status;
  out.tamper = successor_broken || (status != "ok" && status != "unlinked");

  // A sealed block is a sign of life of its session, like a heartbeat.
  const int64_t seen = std::min(*parse_time_ms(f.block_end), now);
  tx.q("UPDATE sessions SET tamper_suspected = MAX(tamper_suspected, ?), "
       "last_seen_at = MAX(last_seen_at, ?), "
       "effective_end_at = CASE WHEN abandoned = 1 AND ended_at IS NULL "
       "THEN MAX(effective_end_at, ?) ELSE effective_end_at END WHERE id = ?")
      .bind(1, out.tamper)
      .bind(2, seen)
      .bind(3, seen)
      .bind(4, session.id)
      .run();
  return out;
}

}  // namespace kelv::devservice
