#include "sqlite.h"

#include <fmt/format.h>

namespace kelv::devservice {

Db::Db(const std::string& path) {
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(path.c_str(), &handle_, flags, nullptr) != SQLITE_OK) {
    const std::string msg = handle_ ? sqlite3_errmsg(handle_) : "out of memory";
    sqlite3_close(handle_);
    handle_ = nullptr;
    throw DbError(fmt::format("cannot open database {}: {}", path, msg));
  }
  sqlite3_busy_timeout(handle_, 5000);
  exec("PRAGMA foreign_keys = ON");
  if (!path.empty()) {
    // WAL keeps readers of another process (a developer's sqlite3 shell) from blocking us.
    exec("PRAGMA journal_mode = WAL");
    exec("PRAGMA synchronous = NORMAL");
  }
}

Db::~Db() {
  for (auto& [sql, st] : cache_) sqlite3_finalize(st);
  sqlite3_close(handle_);
}

void Db::exec(const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(handle_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    const std::string msg = err ? err : "unknown error";
    sqlite3_free(err);
    throw DbError(msg);
  }
}

sqlite3_stmt* Db::borrow(const char* sql) {
  if (auto it = cache_.find(sql); it != cache_.end()) {
    sqlite3_stmt* st = it->second;
    cache_.erase(it);
    return st;
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(handle_, sql, -1, &st, nullptr) != SQLITE_OK) {
    throw DbError(fmt::format("prepare failed: {} in {}", sqlite3_errmsg(handle_), sql));
  }
  return st;
}

void Db::give_back(const char* sql, sqlite3_stmt* st) {
  sqlite3_reset(st);
  sqlite3_clear_bindings(st);
  cache_.emplace(sql, st);
}

Query::Query(Db& db, const char* sql) : db_(db), sql_(sql), st_(db.borrow(sql)) {}

Query::~Query() {
  db_.give_back(sql_, st_);
}

namespace {
void check_bind(int rc, sqlite3* h) {
  if (rc != SQLITE_OK) throw DbError(fmt::format("bind failed: {}", sqlite3_errmsg(h)));
}
}  // namespace

Query& Query::bind(int i, int64_t v) {
  check_bind(sqlite3_bind_int64(st_, i, v), db_.handle_);
  return *this;
}

Query& Query::bind(int i, double v) {
  check_bind(sqlite3_bind_double(st_, i, v), db_.handle_);
  return *this;
}

Query& Query::bind(int i, std::string_view v) {
  check_bind(sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT),
             db_.handle_);
  return *this;
}

Query& Query::bind(int i, std::nullptr_t) {
  check_bind(sqlite3_bind_null(st_, i), db_.handle_);
  return *this;
}

Query& Query::bind_blob(int i, std::string_view bytes) {
  check_bind(sqlite3_bind_blob64(st_, i, bytes.data(), bytes.size(), SQLITE_TRANSIENT),
             db_.handle_);
  return *this;
}

bool Query::step() {
  const int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw DbError(fmt::format("{} in {}", sqlite3_errmsg(db_.handle_), sql_));
}

void Query::run() {
  while (step()) {
  }
}

bool Query::is_null(int col) const {
  return sqlite3_column_type(st_, col) == SQLITE_NULL;
}
int64_t Query::i64(int col) const {
  return sqlite3_column_int64(st_, col);
}
double Query::f64(int col) const {
  return sqlite3_column_double(st_, col);
}

std::string Query::text(int col) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, col));
  return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(st_, col))) : std::string();
}

std::optional<std::string> Query::opt_text(int col) const {
  if (is_null(col)) return std::nullopt;
  return text(col);
}

std::optional<int64_t> Query::opt_i64(int col) const {
  if (is_null(col)) return std::nullopt;
  return i64(col);
}

std::string Query::blob(int col) const {
  const void* p = sqlite3_column_blob(st_, col);
  const int n = sqlite3_column_bytes(st_, col);
  return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

Tx::Tx(Db& db) : db_(db), lock_(db.mutex_) {
  db_.exec("BEGIN IMMEDIATE");
  open_ = true;
}

Tx::~Tx() {
  if (open_) {
    try {
      db_.exec("ROLLBACK");
    } catch (const DbError&) {
      // Nothing sensible to do while unwinding; the next BEGIN reports a stuck connection.
    }
  }
}

int64_t Tx::last_insert_rowid() const {
  return sqlite3_last_insert_rowid(db_.handle_);
}
int Tx::changes() const {
  return sqlite3_changes(db_.handle_);
}

void Tx::commit() {
  db_.exec("COMMIT");
  open_ = false;
}

}  // namespace kelv::devservice
