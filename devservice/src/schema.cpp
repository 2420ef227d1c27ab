#include "schema.h"

namespace kelv::devservice {

void create_schema(Db& db) {
  Tx tx(db);
  // Times are whole milliseconds since the Unix epoch (UTC).
  tx.exec(R"sql(
CREATE TABLE IF NOT EXISTS orgs (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  screenshots_per_block INTEGER NOT NULL DEFAULT 1,
  blur_screenshots INTEGER NOT NULL DEFAULT 0,
  idle_timeout_minutes INTEGER NOT NULL DEFAULT 5
);
CREATE TABLE IF NOT EXISTS users (
  id TEXT PRIMARY KEY,
  org_id TEXT NOT NULL REFERENCES orgs(id),
  email TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  role TEXT NOT NULL CHECK (role IN ('owner', 'admin', 'member')),
  consent_version INTEGER NOT NULL DEFAULT 0,
  daily_target_minutes INTEGER NOT NULL DEFAULT 480,
  weekly_target_minutes INTEGER NOT NULL DEFAULT 2400,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS projects (
  id TEXT PRIMARY KEY,
  org_id TEXT NOT NULL REFERENCES orgs(id),
  name TEXT NOT NULL,
  client_tag TEXT,
  archived_at INTEGER,
  position INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS tasks (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL REFERENCES projects(id),
  title TEXT NOT NULL,
  status TEXT NOT NULL CHECK (status IN ('todo', 'in_progress', 'done')),
  priority TEXT NOT NULL DEFAULT 'medium',
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS sessions (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id),
  project_id TEXT NOT NULL REFERENCES projects(id),
  task_id TEXT REFERENCES tasks(id),
  started_at INTEGER NOT NULL,
  ended_at INTEGER,
  effective_end_at INTEGER,
  last_seen_at INTEGER NOT NULL,
  abandoned INTEGER NOT NULL DEFAULT 0,
  discarded INTEGER NOT NULL DEFAULT 0,
  end_reason TEXT,
  device_id TEXT,
  platform TEXT,
  app_version TEXT,
  is_manual INTEGER NOT NULL DEFAULT 0,
  approval_state TEXT,
  manual_reason TEXT,
  tamper_suspected INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS sessions_by_user ON sessions(user_id, started_at);
CREATE INDEX IF NOT EXISTS sessions_open ON sessions(last_seen_at)
  WHERE ended_at IS NULL AND abandoned = 0 AND is_manual = 0;
CREATE TABLE IF NOT EXISTS idle_spans (
  session_id TEXT NOT NULL REFERENCES sessions(id),
  from_ms INTEGER NOT NULL,
  to_ms INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idle_spans_by_session ON idle_spans(session_id);
CREATE TABLE IF NOT EXISTS notes (
  id INTEGER PRIMARY KEY,
  session_id TEXT NOT NULL REFERENCES sessions(id),
  body TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS blocks (
  id INTEGER PRIMARY KEY,
  session_id TEXT NOT NULL REFERENCES sessions(id),
  sequence_no INTEGER NOT NULL,
  prev_hash TEXT NOT NULL,
  hash TEXT NOT NULL,
  block_start INTEGER NOT NULL,
  block_end INTEGER NOT NULL,
  keyboard_pct REAL NOT NULL,
  mouse_pct REAL NOT NULL,
  activity_pct REAL NOT NULL,
  idle_seconds INTEGER NOT NULL,
  credited_seconds INTEGER,
  chain_status TEXT NOT NULL,
  payload TEXT NOT NULL,
  received_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS blocks_by_seq ON blocks(session_id, sequence_no);
CREATE INDEX IF NOT EXISTS blocks_by_start ON blocks(block_start);
CREATE TABLE IF NOT EXISTS uploads (
  r2_key TEXT PRIMARY KEY,
  upload_token TEXT NOT NULL UNIQUE,
  user_id TEXT NOT NULL REFERENCES users(id),
  session_id TEXT NOT NULL REFERENCES sessions(id),
  monitor_index INTEGER NOT NULL,
  taken_at INTEGER NOT NULL,
  bytes BLOB,
  content_type TEXT,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS screenshots (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id),
  session_id TEXT NOT NULL REFERENCES sessions(id),
  sequence_no INTEGER NOT NULL,
  r2_key TEXT NOT NULL UNIQUE REFERENCES uploads(r2_key),
  monitor_index INTEGER NOT NULL,
  taken_at INTEGER NOT NULL,
  blurred INTEGER NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS screenshots_by_user ON screenshots(user_id, taken_at, id);
-- The small picture the gallery shows in place of the full screenshot; a table of its own so
-- that databases made before it keep working (their screenshots simply have none).
CREATE TABLE IF NOT EXISTS thumbnails (
  r2_key TEXT PRIMARY KEY REFERENCES uploads(r2_key),
  bytes BLOB NOT NULL
);
CREATE TABLE IF NOT EXISTS app_usage (
  session_id TEXT NOT NULL REFERENCES sessions(id),
  block_start INTEGER NOT NULL,
  app_name TEXT NOT NULL,
  seconds INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS app_usage_by_block ON app_usage(session_id, block_start);
CREATE TABLE IF NOT EXISTS url_usage (
  session_id TEXT NOT NULL REFERENCES sessions(id),
  block_start INTEGER NOT NULL,
  domain TEXT NOT NULL,
  seconds INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS url_usage_by_block ON url_usage(session_id, block_start);
)sql");
  tx.commit();
}

}  // namespace kelv::devservice
