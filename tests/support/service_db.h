// Read-only looks into the reference service's database, for tests that must know what the
// service stored rather than what it was sent: the blocks with the chain status the service gave
// each, the confirmed screenshots and the application usage names. Thread-safe.
#pragma once
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kelv::test {

// Rows of one query, every column as its bytes (text as stored, numbers as text).
inline std::vector<std::vector<std::string>> service_query(const std::filesystem::path& db,
                                                           const std::string& sql) {
  std::vector<std::vector<std::string>> out;
  sqlite3* h = nullptr;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(h);
    ADD_FAILURE() << "cannot open the service's database";
    return out;
  }
  sqlite3_busy_timeout(h, 10000);
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(h, sql.c_str(), -1, &q, nullptr);
  while (q && sqlite3_step(q) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(q); ++i) {
      const auto* p = sqlite3_column_blob(q, i);
      row.emplace_back(p ? std::string(static_cast<const char*>(p),
                                       static_cast<size_t>(sqlite3_column_bytes(q, i)))
                         : std::string());
    }
    out.push_back(std::move(row));
  }
  sqlite3_finalize(q);
  sqlite3_close(h);
  return out;
}

// How many times the service stored each (session, sequence number) of the given session.
inline std::map<std::pair<std::string, int64_t>, int> stored_block_counts(
    const std::filesystem::path& db, const std::string& session) {
  std::map<std::pair<std::string, int64_t>, int> out;
  for (auto& r : service_query(db, "SELECT session_id, sequence_no FROM blocks"))
    if (r[0] == session) ++out[{r[0], std::stoll(r[1])}];
  return out;
}

// One stored block: one row per distinct payload the service accepted for a session and
// sequence number (the same payload sent again is answered "duplicate" and adds no row).
struct StoredBlock {
  std::string session;
  int64_t seq;
  std::string prev, hash, status;
};

inline std::vector<StoredBlock> stored_blocks(const std::filesystem::path& db) {
  std::vector<StoredBlock> out;
  for (auto& r : service_query(
           db, "SELECT session_id, sequence_no, prev_hash, hash, chain_status FROM blocks"))
    out.push_back({r[0], std::stoll(r[1]), r[2], r[3], r[4]});
  return out;
}

// Confirmed screenshots as "session seq monitor taken-at-ms".
inline std::set<std::string> stored_shots(const std::filesystem::path& db) {
  std::set<std::string> out;
  for (auto& r : service_query(
           db, "SELECT session_id, sequence_no, monitor_index, taken_at FROM screenshots"))
    out.insert(r[0] + " " + r[1] + " " + r[2] + " " + r[3]);
  return out;
}

// The application names of the stored usage lists, each once, exactly as stored.
inline std::set<std::string> stored_app_names(const std::filesystem::path& db) {
  std::set<std::string> out;
  for (auto& r : service_query(db, "SELECT DISTINCT app_name FROM app_usage")) out.insert(r[0]);
  return out;
}

// Usage lists stored, one per session and block start.
inline size_t stored_usage_lists(const std::filesystem::path& db) {
  const auto r = service_query(db,
                               "SELECT COUNT(*) FROM (SELECT DISTINCT session_id, block_start "
                               "FROM app_usage)");
  return r.empty() ? 0 : std::stoul(r[0][0]);
}

}  // namespace kelv::test
