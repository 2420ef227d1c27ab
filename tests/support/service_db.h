// Read-only looks into the reference service's database, for tests that must know what the
// service stored rather than what it was sent. Thread-safe.
#pragma once
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kelv::test {

// Rows of one query, every column as text.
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
      const auto* p = sqlite3_column_text(q, i);
      row.emplace_back(p ? reinterpret_cast<const char*>(p) : "");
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

}  // namespace kelv::test
