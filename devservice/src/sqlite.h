// A thin SQLite layer: one connection, one mutex, prepared statements with bound parameters
// only, and transactions that hold the mutex for their whole life.
//
// Thread-safe through `Tx`: every read and write happens inside a `Tx`, which locks the
// connection; statements and rows must not outlive the `Tx` that produced them.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kelv::devservice {

struct DbError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Db {
 public:
  // An empty path opens a private temporary database that disappears when closed.
  explicit Db(const std::string& path);
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

 private:
  friend class Tx;
  friend class Query;
  void exec(const char* sql);
  sqlite3_stmt* borrow(const char* sql);
  void give_back(const char* sql, sqlite3_stmt* st);

  sqlite3* handle_ = nullptr;
  std::mutex mutex_;
  // Prepared statements kept for reuse, keyed by their SQL text (always string literals).
  std::multimap<std::string, sqlite3_stmt*> cache_;
};

// One statement with its bindings. Parameters are 1-based as in SQLite.
class Query {
 public:
  Query(Db& db, const char* sql);
  ~Query();
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  Query& bind(int i, int64_t v);
  Query& bind(int i, int v) { return bind(i, static_cast<int64_t>(v)); }
  Query& bind(int i, bool v) { return bind(i, static_cast<int64_t>(v ? 1 : 0)); }
  Query& bind(int i, double v);
  Query& bind(int i, std::string_view v);
  Query& bind(int i, const std::string& v) { return bind(i, std::string_view(v)); }
  Query& bind(int i, const char* v) { return bind(i, std::string_view(v)); }
  Query& bind(int i, std::nullptr_t);
  Query& bind_blob(int i, std::string_view bytes);
  template <typename T>
  Query& bind(int i, const std::optional<T>& v) {
    return v ? bind(i, *v) : bind(i, nullptr);
  }

  // Advances to the next row; false when done. Throws DbError on failure.
  bool step();
  // Runs a statement that returns no rows.
  void run();

  bool is_null(int col) const;
  int64_t i64(int col) const;
  double f64(int col) const;
  std::string text(int col) const;
  std::optional<std::string> opt_text(int col) const;
  std::optional<int64_t> opt_i64(int col) const;
  std::string blob(int col) const;

 private:
  Db& db_;
  const char* sql_;
  sqlite3_stmt* st_;
};

// A transaction that owns the connection while it lives. Rolls back unless committed.
class Tx {
 public:
  explicit Tx(Db& db);
  ~Tx();
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;

  Query q(const char* sql) { return Query(db_, sql); }
  void exec(const char* sql) { db_.exec(sql); }
  int64_t last_insert_rowid() const;
  int changes() const;
  void commit();

 private:
  Db& db_;
  std::unique_lock<std::mutex> lock_;
  bool open_ = false;
};

}  // namespace kelv::devservice
