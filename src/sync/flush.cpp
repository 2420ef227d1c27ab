#include "sync/flush.h"

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <vector>

#include <sys/stat.h>

#include "record/chain.h"
#include "sync/engine.h"
#include "sync/queue_files.h"
#include "sync/upload.h"
#include "util/atomic_file.h"
#include "util/log.h"
#include "util/thread_annotations.h"

namespace kelv::sync {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {
// Clears `UPLOADING` however the processing of one file ends.
struct UploadingScope {
  UploadingScope(Engine& e, BlockId id) : engine(e) { engine.set_uploading(std::move(id)); }
  ~UploadingScope() { engine.set_uploading(std::nullopt); }
  Engine& engine;
};

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// Deletes the screenshot files a block file names (safe names only).
void remove_shots(const fs::path& dir, const json& content) {
  const auto shots = content.find("shots");
  if (shots == content.end() || !shots->is_array()) return;
  for (const auto& s : *shots) {
    const auto f = s.is_object() ? s.find("file") : s.end();
    if (f == s.end() || !f->is_string()) continue;
    const std::string name = f->get<std::string>();
    if (is_safe_member_name(name)) remove_quietly(dir / name);
  }
}

}  // namespace

// A session is registered on the service in the background, and a member may start tracking
// while offline; blocks sealed in the meantime are refused as unknown until the registration
// lands. Dropping them would lose tracked time, so an unknown block of the account queue waits
// as long as orphaned screenshots are kept, and only an older one is given up. The age is
// measured on the engine's clock, like every other age.
bool Engine::unknown_block_may_wait(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return false;
  const int64_t age = deps_.clock.wall_secs() - static_cast<int64_t>(st.st_mtim.tv_sec);
  return age <= kOrphanMaxAgeSecs;
}

// One lock per directory, whatever way its path is written.
std::shared_ptr<std::mutex> Engine::dir_mutex(const fs::path& dir) {
  const std::string key = normal_dir(dir).string();
  util::MutexLock lock(dir_locks_lock_);
  auto& m = dir_locks_[key];
  if (!m) m = std::make_shared<std::mutex>();
  return m;
}

void Engine::set_uploading(std::optional<BlockId> block) {
  util::MutexLock lock(uploading_lock_);
  uploading_ = std::move(block);
}

std::optional<BlockId> Engine::uploading_block() {
  util::MutexLock lock(uploading_lock_);
  return uploading_;
}

int64_t block_seq_of(const fs::path& file) {
  constexpr int64_t kLast = std::numeric_limits<int64_t>::max();
  auto text = util::read_file(file);
  if (!text) return kLast;
  const json j = json::parse(*text, nullptr, false);
  if (!j.is_object()) return kLast;
  const auto seq = j.find("seq");
  if (seq == j.end()) return kLast;
  if (seq->is_number_unsigned()) {
    const auto v = seq->get<uint64_t>();
    return v > static_cast<uint64_t>(kLast) ? kLast : static_cast<int64_t>(v);
  }
  if (seq->is_number_integer()) return seq->get<int64_t>();
  return kLast;
}

DirFlushLock Engine::lock_dir(const fs::path& dir) {
  auto m = dir_mutex(dir);
  std::unique_lock<std::mutex> l(*m);
  return DirFlushLock(std::move(m), std::move(l));
}

std::optional<DirFlushLock> Engine::try_lock_dir(const fs::path& dir) {
  auto m = dir_mutex(dir);
  std::unique_lock<std::mutex> l(*m, std::try_to_lock);
  if (!l.owns_lock()) return std::nullopt;
  return DirFlushLock(std::move(m), std::move(l));
}

void Engine::advance_chain_past(const fs::path& dir, const std::string& session_id, uint32_t seq,
                                const std::string& prev_hash, const std::string& hash) {
  const std::string name = record::chain_file_name(session_id);
  if (!record::is_safe_member_name(name) || seq == UINT32_MAX) return;
  util::MutexLock chain(chain_lock_);
  const auto head = record::read_chain_head(dir, session_id);
  if (!head || head->seq != seq || head->prev_hash != prev_hash) return;
  if (auto w = util::write_file_atomic(dir / name, record::chain_head_text({seq + 1, hash})); !w)
    util::log_line("capture", "could not move the chain head on: " + w.error());
}

void Engine::retire_block_file(const fs::path& file, const json& content) {
  const json block = content.is_object() && content.contains("block") ? content["block"] : json();
  const std::string session_id = string_member(content, "sessionId");
  const std::string prev = string_member(block, "prevHash");
  const std::string hash = string_member(block, "hash");
  if (block.is_object() && block.contains("sequenceNo") &&
      block["sequenceNo"].is_number_unsigned() &&
      block["sequenceNo"].get<uint64_t>() <= UINT32_MAX && !session_id.empty() && !prev.empty() &&
      !hash.empty()) {
    advance_chain_past(file.parent_path(), session_id,
                       static_cast<uint32_t>(block["sequenceNo"].get<uint64_t>()), prev, hash);
  }
  remove_quietly(file);
}

std::expected<void, SyncError> Engine::flush_dir(const fs::path& dir, const std::string& backend,
                                                 const std::string& token,
                                                 std::chrono::seconds timeout, bool keep_unknown) {
  const auto held = lock_dir(dir);
  return flush_dir_locked(held, dir, backend, token, timeout, keep_unknown);
}

std::expected<void, SyncError> Engine::flush_dir_locked(const DirFlushLock&, const fs::path& dir,
                                                        const std::string& backend,
                                                        const std::string& token,
                                                        std::chrono::seconds timeout,
                                                        bool keep_unknown) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return {};
  struct Candidate {
    fs::path path;
    int64_t seq;
  };
  std::vector<Candidate> files;
  for (auto& e : list_dir(dir))
    if (is_block_file_name(e.name)) files.push_back({e.path, block_seq_of(e.path)});
  std::stable_sort(files.begin(), files.end(),
                   [](const Candidate& a, const Candidate& b) { return a.seq < b.seq; });

  auto client = deps_.http.make_client(timeout);
  if (!client) return std::unexpected(SyncError{SyncError::Kind::http_client, 0, {}});

  for (const auto& f : files) {
    auto text = util::read_file(f.path);
    if (!text) continue;
    const json content = json::parse(*text, nullptr, false);
    if (content.is_discarded()) {
      // Block files are written atomically, so this is not a half-written block of ours.
      remove_quietly(f.path);
      continue;
    }
    const std::string session_id = string_member(content, "sessionId");
    const uint32_t seq = low_u32(content, "seq");
    const bool blurred = content.is_object() && content.contains("blur") &&
                         content["blur"].is_boolean() && content["blur"].get<bool>();
    const json block = content.is_object() && content.contains("block") ? content["block"] : json();

    UploadingScope uploading(*this, {session_id, seq});
    const PostOutcome out = post_block(**client, backend, token, session_id, block);
    if (out.kind == PostOutcome::Kind::error) return std::unexpected(out.error);
    if (out.kind == PostOutcome::Kind::unknown && (keep_unknown || unknown_block_may_wait(f.path)))
      continue;
    if (out.kind != PostOutcome::Kind::accepted) {
      remove_shots(dir, content);
      retire_block_file(f.path, content);
      continue;
    }

    if (const auto shots = content.find("shots"); shots != content.end() && shots->is_array()) {
      for (const auto& s : *shots) {
        const std::string name = string_member(s, "file");
        const std::string taken_at = string_member(s, "takenAt");
        if (name.empty() || taken_at.empty() || !is_safe_member_name(name)) continue;
        auto bytes = util::read_file(dir / name);
        if (!bytes) continue;  // already sent by an earlier flush, or lost
        if (!upload_shot(deps_.http, backend, token, session_id, seq, low_u32(s, "monitorIndex"),
                         taken_at, *bytes, blurred))
          return std::unexpected(SyncError{SyncError::Kind::screenshot, 0, {}});
        remove_quietly(dir / name);
      }
    }

    const std::string block_start = string_member(block, "blockStart");
    if (!block_start.empty()) {
      if (const auto apps = content.find("appUsage"); apps != content.end() && apps->is_array()) {
        const auto pairs = json_usage_pairs(*apps, "appName");
        if (!pairs.empty() &&
            !sync_app_usage(deps_.http, backend, token, session_id, block_start, pairs))
          return std::unexpected(SyncError{SyncError::Kind::app_usage, 0, {}});
      }
      if (const auto urls = content.find("urlUsage"); urls != content.end() && urls->is_array()) {
        const auto pairs = json_usage_pairs(*urls, "domain");
        if (!pairs.empty() &&
            !sync_url_usage(deps_.http, backend, token, session_id, block_start, pairs))
          return std::unexpected(SyncError{SyncError::Kind::url_usage, 0, {}});
      }
    }
    retire_block_file(f.path, content);
  }
  return {};
}

}  // namespace kelv::sync
