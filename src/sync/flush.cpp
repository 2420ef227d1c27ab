#include "sync/flush.h"

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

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
void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// The screenshot files the block file `block_name` names that are really its own screenshots
// and plain files; what else it names is never touched.
std::vector<std::string> own_shots(const fs::path& dir, const std::string& block_name,
                                   const json& content) {
  std::vector<std::string> out;
  const auto shots = content.find("shots");
  if (shots == content.end() || !shots->is_array()) return out;
  for (const auto& s : *shots) {
    const std::string name = string_member(s, "file");
    if (is_shot_of_block(name, block_name) && is_plain_file(dir / name)) out.push_back(name);
  }
  return out;
}

// Deletes the screenshot files of a block that is given up.
void remove_shots(const fs::path& dir, const std::string& block_name, const json& content) {
  for (const auto& name : own_shots(dir, block_name, content)) remove_quietly(dir / name);
}

// Renames `from` into `to_dir` under its own name, or with ".1", ".2", … added when a file of
// that name is already there, so nothing set aside earlier is replaced. The file's time becomes
// `now_secs`: it is kept for a week from the moment it was set aside.
bool move_aside(const fs::path& from, const fs::path& to_dir, int64_t now_secs) {
  const std::string name = from.filename().string();
  for (int k = 0; k < 1000; ++k) {
    const fs::path to = to_dir / (k == 0 ? name : name + "." + std::to_string(k));
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
      const struct timespec times[2] = {{now_secs, 0}, {now_secs, 0}};
      (void)::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW);
      return true;
    }
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system that cannot refuse to replace: look first.
    std::error_code ec;
    if (fs::symlink_status(to, ec).type() != fs::file_type::not_found) continue;
    fs::rename(from, to, ec);
    if (ec) return false;
    const struct timespec times[2] = {{now_secs, 0}, {now_secs, 0}};
    (void)::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW);
    return true;
  }
  return false;
}

// Moves the chain head of the block's session past a block leaving the queue (see
// ChainHeads::advance_past).
void move_chain_past_block(ChainHeads& heads, const fs::path& file, const json& content) {
  const json block = content.is_object() && content.contains("block") ? content["block"] : json();
  const std::string session_id = string_member(content, "sessionId");
  const std::string prev = string_member(block, "prevHash");
  const std::string hash = string_member(block, "hash");
  if (block.is_object() && block.contains("sequenceNo") &&
      block["sequenceNo"].is_number_unsigned() &&
      block["sequenceNo"].get<uint64_t>() <= UINT32_MAX && !session_id.empty() && !prev.empty() &&
      !hash.empty()) {
    heads.advance_past(file.parent_path(), session_id,
                       static_cast<uint32_t>(block["sequenceNo"].get<uint64_t>()), prev, hash);
  }
}

// Takes a block the service refused for good out of the queue into the rejected folder beside
// it, with its screenshots; false (and everything left in place) when that cannot be done.
bool set_block_aside(ChainHeads& heads, const fs::path& file, const json& content,
                     int64_t now_secs) {
  const fs::path dir = file.parent_path();
  const fs::path aside = rejected_dir_of(dir);
  if (auto made = util::create_private_dirs(aside); !made) {
    util::log_line("sync", "could not keep a refused block: " + made.error());
    return false;
  }
  // The chain head first, as for any block leaving the queue, so that no later block is sealed
  // at its position; then its screenshots, then the block itself: should the moves stop
  // half-way, the block is still queued, is refused again at the next flush and follows them.
  move_chain_past_block(heads, file, content);
  for (const auto& name : own_shots(dir, file.filename().string(), content))
    (void)move_aside(dir / name, aside, now_secs);
  if (!move_aside(file, aside, now_secs)) {
    util::log_line("sync", "could not keep a refused block: " + std::string(std::strerror(errno)));
    return false;
  }
  return true;
}

}  // namespace

void log_dropped_part(const char* what, const std::string& session_id, uint32_t seq,
                      const PartOutcome& outcome) {
  util::log_line("sync", std::string("the service refused ") + what + " of block " +
                             std::to_string(seq) + " of session " + session_id + " for good (" +
                             error_text(outcome.error) + "); it is dropped");
}

SyncError Engine::failure(SyncError error) const {
  return stopping() ? SyncError{SyncError::Kind::cancelled, 0, {}} : std::move(error);
}

void Engine::forget_refused_usage(const fs::path& block_file, const char* member) {
  auto text = read_queue_file(block_file);
  if (!text) return;
  json content = json::parse(*text, nullptr, false);
  if (!content.is_object() || !content.contains(member)) return;
  content.erase(member);
  // Should this fail, the list is sent again with the block and refused again: a request lost,
  // nothing else.
  if (auto w =
          writer().write(block_file, content.dump(-1, ' ', false, json::error_handler_t::replace));
      !w)
    util::log_line("sync", "could not note a refused usage list: " + w.error());
}

// A session is registered on the service in the background, and a member may start tracking
// while offline; blocks sealed in the meantime are refused as unknown until the registration
// lands. Dropping them would lose tracked time, so an unknown block of the account queue waits
// as long as orphaned screenshots are kept, and only an older one is given up. The age is
// measured on the engine's clock, like every other age.
bool Engine::unknown_block_may_wait(const fs::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return false;
  const int64_t age = deps_.clock.wall_secs() - static_cast<int64_t>(st.st_mtim.tv_sec);
  return age <= kOrphanMaxAgeSecs;
}

int64_t block_seq_of(const fs::path& file) {
  constexpr int64_t kLast = std::numeric_limits<int64_t>::max();
  auto text = read_queue_file(file);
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

void Engine::retire_block_file(const fs::path& file, const json& content) {
  move_chain_past_block(chain_heads_, file, content);
  remove_quietly(file);
}

std::expected<void, SyncError> Engine::flush_dir(const fs::path& dir,
                                                 const record::ServiceAuth& auth,
                                                 std::chrono::seconds timeout, bool keep_unknown) {
  const auto held = flush_locks_.lock(dir);
  return flush_dir_locked(held, dir, auth, timeout, keep_unknown);
}

std::expected<void, SyncError> Engine::flush_dir_locked(const DirFlushLock&, const fs::path& dir,
                                                        const record::ServiceAuth& auth,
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

  auto client = http_.make_client(timeout);
  if (!client) return std::unexpected(SyncError{SyncError::Kind::http_client, 0, {}});

  const std::expected<void, SyncError> stopped =
      std::unexpected(SyncError{SyncError::Kind::cancelled, 0, {}});
  for (const auto& f : files) {
    // At exit the rest stays queued as it is; so does every block after a request that the stop
    // cut short.
    if (stopping()) return stopped;
    auto text = read_queue_file(f.path);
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

    FlushLocks::Uploading uploading(flush_locks_, {session_id, seq});
    const PostOutcome out = post_block(**client, auth, session_id, block);
    if (out.kind == PostOutcome::Kind::error) return std::unexpected(failure(out.error));
    if (out.kind == PostOutcome::Kind::unknown && (keep_unknown || unknown_block_may_wait(f.path)))
      continue;
    const std::string block_name = f.path.filename().string();
    if (out.kind == PostOutcome::Kind::rejected) {
      // Refused for good: out of the queue, so it is neither counted nor posted again, but kept
      // a week with its screenshots instead of destroyed at once.
      // When it cannot be kept (no room for the folder), it stays queued rather than lost.
      if (set_block_aside(chain_heads_, f.path, content, deps_.clock.wall_secs())) {
        const auto credited = block.is_object() ? block.find("creditedSeconds") : block.end();
        status_.record_refused({session_id, seq},
                               credited != block.end() && credited->is_number_unsigned()
                                   ? credited->get<uint64_t>()
                                   : 0);
      }
      continue;
    }
    if (out.kind != PostOutcome::Kind::accepted) {
      remove_shots(dir, block_name, content);
      retire_block_file(f.path, content);
      continue;
    }

    // The block's parts. One the service refuses for good is dropped and the block goes on; one
    // that fails for now keeps the block queued with what is still owed.
    if (const auto shots = content.find("shots"); shots != content.end() && shots->is_array()) {
      for (const auto& s : *shots) {
        const std::string name = string_member(s, "file");
        const std::string taken_at = string_member(s, "takenAt");
        if (taken_at.empty() || !is_shot_of_block(name, block_name)) continue;
        auto bytes = read_queue_file(dir / name);
        if (!bytes) continue;  // already sent by an earlier flush, or lost
        if (stopping()) return stopped;
        const PartOutcome part = upload_shot(http_, auth, session_id, seq,
                                             low_u32(s, "monitorIndex"), taken_at, *bytes, blurred);
        if (part.kind == PartOutcome::Kind::failed)
          return std::unexpected(failure(SyncError{SyncError::Kind::screenshot, 0, {}}));
        if (part.kind == PartOutcome::Kind::refused)
          log_dropped_part("a screenshot", session_id, seq, part);
        remove_quietly(dir / name);
      }
    }

    const std::string block_start = string_member(block, "blockStart");
    if (!block_start.empty()) {
      bool apps_refused = false;
      if (const auto apps = content.find("appUsage"); apps != content.end() && apps->is_array()) {
        if (const auto pairs = json_usage_pairs(*apps, "appName"); !pairs.empty()) {
          if (stopping()) return stopped;
          const PartOutcome part = sync_app_usage(http_, auth, session_id, block_start, pairs);
          if (part.kind == PartOutcome::Kind::failed)
            return std::unexpected(failure(SyncError{SyncError::Kind::app_usage, 0, {}}));
          if (part.kind == PartOutcome::Kind::refused) {
            log_dropped_part("the application usage", session_id, seq, part);
            apps_refused = true;
          }
        }
      }
      if (const auto urls = content.find("urlUsage"); urls != content.end() && urls->is_array()) {
        if (const auto pairs = json_usage_pairs(*urls, "domain"); !pairs.empty()) {
          const auto stays_queued = [&](SyncError e) -> std::expected<void, SyncError> {
            // The legacy queue is never written; a list refused there is only sent again.
            const auto legacy = legacy_queue_dir();
            if (apps_refused && !(legacy && normal_dir(*legacy) == normal_dir(dir)))
              forget_refused_usage(f.path, "appUsage");
            return std::unexpected(e);
          };
          if (stopping()) return stays_queued(stopped.error());
          const PartOutcome part = sync_url_usage(http_, auth, session_id, block_start, pairs);
          if (part.kind == PartOutcome::Kind::failed)
            return stays_queued(failure(SyncError{SyncError::Kind::url_usage, 0, {}}));
          if (part.kind == PartOutcome::Kind::refused)
            log_dropped_part("the web usage", session_id, seq, part);
        }
      }
    }
    retire_block_file(f.path, content);
  }
  return {};
}

}  // namespace kelv::sync
