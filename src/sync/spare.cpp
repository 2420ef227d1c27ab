// The spare queues: where a sealed block goes when the account's queue does not take it, before
// memory. Each spare root (the member's state, cache and runtime directories, which the
// application finds at start) holds the account's spare queue at root / "users" / key / "queue".
// A block is written there only when it lies on another file system than the queue (a full or
// read-only disk refuses both otherwise) and is the member's own; blocks and chain heads there
// are moved back into the queue as soon as it takes writes again (at every pass, before a capture
// begins, at the manual flush, and so at the next start), and meanwhile flushed to the service
// like the queue itself.
#include <algorithm>
#include <vector>

#include "record/chain.h"
#include "sync/engine.h"
#include "sync/loop.h"
#include "sync/queue_files.h"
#include "sync/retention.h"
#include "util/log.h"

namespace kelv::sync {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The session ids of the chain head files in `dir`.
std::vector<std::string> chain_sessions(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : list_dir(dir)) {
    if (!e.name.starts_with("chain-") || !e.name.ends_with(".json")) continue;
    std::string session = e.name.substr(6, e.name.size() - 6 - 5);
    if (record::chain_file_name(session) == e.name) out.push_back(std::move(session));
  }
  return out;
}

// The block files of `dir`, oldest position first.
std::vector<fs::path> block_files(const fs::path& dir) {
  std::vector<std::pair<int64_t, fs::path>> files;
  for (const auto& e : list_dir(dir))
    if (is_block_file_name(e.name)) files.emplace_back(block_seq_of(e.path), e.path);
  std::stable_sort(files.begin(), files.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<fs::path> out;
  for (auto& f : files) out.push_back(std::move(f.second));
  return out;
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// Removes from `spare` the blocks that `dir` holds too: a crash between the two steps of a move
// leaves the block whole in the queue (its block file is written last), so the spare copy goes,
// and the block is delivered once.
void drop_copies(const fs::path& dir, const fs::path& spare) {
  for (const auto& file : block_files(spare)) {
    auto text = read_queue_file(file);
    if (!text) continue;
    const json content = json::parse(*text, nullptr, false);
    if (content.is_discarded() || !holds_same_block(dir, content)) continue;
    remove_quietly(file);
    const std::string name = file.filename().string();
    if (const auto shots = content.find("shots"); shots != content.end() && shots->is_array())
      for (const auto& s : *shots)
        if (const std::string shot = string_member(s, "file"); is_shot_of_block(shot, name))
          remove_quietly(spare / shot);
  }
}

}  // namespace

std::vector<fs::path> Engine::spare_dirs(const fs::path& dir) {
  std::vector<fs::path> out;
  const fs::path main = normal_dir(dir);
  for (const auto& root : deps_.spare_roots) {
    const auto spare = spare_queue_dir(root, main);
    if (!spare || *spare == main || std::find(out.begin(), out.end(), *spare) != out.end())
      continue;
    // Only a place nobody else can have filled is read back; never the queue itself under
    // another name.
    if (!is_own_private_dir(root, *spare) || same_directory(*spare, main)) continue;
    out.push_back(*spare);
  }
  return out;
}

uint32_t Engine::spare_count(const fs::path& dir) {
  uint32_t n = 0;
  for (const auto& spare : spare_dirs(dir)) n += count_blocks(spare);
  return n;
}

std::expected<fs::path, std::string> Engine::spare_for_writing(const fs::path& dir) {
  std::string why = "no spare place on another file system";
  const fs::path main = normal_dir(dir);
  for (const auto& root : deps_.spare_roots) {
    const auto spare = spare_queue_dir(root, main);
    if (!spare || *spare == main) continue;
    // The same file system is as full, or as read-only, as the queue's.
    if (writer().same_file_system(*spare, main)) continue;
    if (auto made = writer().make_dirs(*spare); !made) {
      why = spare->string() + ": " + made.error();
      continue;
    }
    if (!is_own_private_dir(root, *spare)) {
      why = spare->string() + ": not the member's own directory";
      continue;
    }
    if (same_directory(*spare, main)) continue;
    return *spare;
  }
  return std::unexpected(why);
}

bool Engine::save_in_spare(const record::SealedBlock& s, const std::string& why_not_queued) {
  if (deps_.spare_roots.empty()) return false;
  std::string error;
  const auto spare = spare_for_writing(s.queue_dir);
  if (spare) {
    const auto w = write_block(writer(), s, *spare);
    if (w) {
      if (status_.spare_took())
        util::log_line("sync", "the queue takes no block (" + why_not_queued +
                                   "); sealed blocks go to " + spare->string() + " meanwhile");
      return true;
    }
    error = spare->string() + ": " + w.error();
  } else {
    error = spare.error();
  }
  if (status_.spare_refused(error))
    util::log_line("sync", "no spare queue takes sealed blocks either: " + error);
  return false;
}

record::ChainHead Engine::chain_position(const fs::path& queue_dir, const std::string& session_id,
                                         record::ChainHead from) {
  std::vector<fs::path> places{queue_dir};
  for (auto& spare : spare_dirs(queue_dir)) places.push_back(std::move(spare));
  return record::chain_position(places, session_id, std::move(from));
}

void Engine::settle_chain_heads(const fs::path& dir) {
  const auto spares = spare_dirs(dir);
  if (spares.empty()) return;
  std::vector<fs::path> places{dir};
  places.insert(places.end(), spares.begin(), spares.end());
  std::vector<std::string> sessions;
  for (const auto& place : places)
    for (auto& s : chain_sessions(place))
      if (std::find(sessions.begin(), sessions.end(), s) == sessions.end())
        sessions.push_back(std::move(s));
  chain_heads_.with_locked([&](UnwrittenHeads& unwritten) {
    for (const auto& session : sessions) {
      const auto best = furthest_head(dir, session);
      if (!best) continue;
      const record::ChainHead at = record::chain_position(places, session, *best);
      if (at.seq == best->seq) continue;
      if (auto w = put_chain_head(unwritten, dir, session, at); !w)
        util::log_line("sync", "could not move a chain head on: " + w.error());
    }
  });
}

bool Engine::drain_spare(const fs::path& dir) {
  const auto spares = spare_dirs(dir);
  if (spares.empty()) return true;
  settle_chain_heads(dir);
  auto main_lock = flush_locks_.try_lock(dir);
  if (!main_lock) return false;
  bool empty = true;
  for (const auto& spare : spares) {
    auto spare_lock = flush_locks_.try_lock(spare);
    if (!spare_lock) {
      empty = empty && count_blocks(spare) == 0;
      continue;
    }
    drop_copies(dir, spare);
    bool refused = false;
    for (const auto& file : block_files(spare)) {
      const auto moved = move_block(writer(), file, dir);
      if (!moved) {
        status_.disk_refused(dir, moved.error());
        refused = true;
        break;
      }
      if (*moved) status_.disk_took();
    }
    if (!refused) {
      // The chain heads follow their blocks, each taking the furthest position of the two.
      refused = chain_heads_.with_locked([&](UnwrittenHeads&) {
        for (const auto& session : chain_sessions(spare)) {
          const auto there = record::read_chain_head(spare, session);
          if (!there) continue;
          const auto here = record::read_chain_head(dir, session);
          if (!here || there->seq > here->seq) {
            if (auto w = writer().write(dir / record::chain_file_name(session),
                                        record::chain_head_text(*there));
                !w) {
              status_.disk_refused(dir, w.error());
              return true;
            }
          }
          remove_quietly(spare / record::chain_file_name(session));
        }
        return false;
      });
    }
    empty = empty && count_blocks(spare) == 0;
    if (refused) break;
  }
  return empty;
}

void Engine::save_waiting_blocks() {
  if (held_.count() > 0) retry_held_writes();
  const auto key = current_scope();
  const auto dir = queue_dir();
  if (!key || !dir || deps_.spare_roots.empty()) return;
  if (claim_once(spare_swept_, *key)) {
    const int64_t now = deps_.clock.wall_secs();
    for (const auto& spare : spare_dirs(*dir)) {
      sweep_queue(spare, now);
      sweep_rejected(rejected_dir_of(spare), now);
    }
  }
  drain_spare(*dir);
}

std::expected<bool, SyncError> Engine::post_kept(const fs::path& dir,
                                                 const record::ServiceAuth& auth,
                                                 std::chrono::seconds timeout) {
  const auto spares = spare_dirs(dir);
  if (!spares.empty()) settle_chain_heads(dir);
  for (const auto& spare : spares) {
    if (count_blocks(spare) == 0) continue;
    // Never waited for while the queue's lock is held; the next pass takes it up.
    auto held = flush_locks_.try_lock(spare);
    if (!held) continue;
    drop_copies(dir, spare);
    if (auto r = flush_dir_locked(*held, spare, auth, timeout, false); !r)
      return std::unexpected(r.error());
  }
  if (held_.count() == 0) return true;
  return post_held(timeout);
}

}  // namespace kelv::sync
