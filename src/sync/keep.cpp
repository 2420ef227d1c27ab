#include "sync/keep.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "record/queue_file.h"
#include "sync/queue_files.h"
#include "sync/scope.h"
#include "util/atomic_file.h"
#include "util/json_members.h"
#include "util/time_text.h"

namespace kelv::sync {
namespace fs = std::filesystem;

namespace {

class DiskWriter final : public QueueWriter {
 public:
  std::expected<void, std::string> make_dirs(const fs::path& dir) override {
    return util::create_private_dirs(dir);
  }
  std::expected<void, std::string> write(const fs::path& path, std::string_view bytes) override {
    return util::write_file_atomic(path, bytes);
  }
  bool writable(const fs::path& dir) override { return ::access(dir.c_str(), W_OK | X_OK) == 0; }
};

// The file system that holds `p`, or its nearest existing ancestor.
std::optional<dev_t> file_system_of(fs::path p) {
  struct stat st {};
  for (;;) {
    if (::stat(p.c_str(), &st) == 0) return st.st_dev;
    if (!p.has_parent_path() || p.parent_path() == p) return std::nullopt;
    p = p.parent_path();
  }
}

// The first of `stem`, `stem`.1, `stem`.2, … that names no block file in `dir`.
std::string free_base(const fs::path& dir, const std::string& stem) {
  std::string base = stem;
  std::error_code ec;
  for (int k = 1; fs::exists(fs::symlink_status(dir / record::block_file_name(base), ec)); ++k)
    base = stem + "." + std::to_string(k);
  return base;
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

}  // namespace

bool QueueWriter::same_file_system(const fs::path& a, const fs::path& b) {
  const auto da = file_system_of(a);
  const auto db = file_system_of(b);
  return !da || !db || *da == *db;
}

QueueWriter& disk_writer() {
  static DiskWriter writer;
  return writer;
}

SyncError disk_error(std::string_view os_error) {
  return SyncError{SyncError::Kind::disk, 0, std::string(os_error)};
}

std::string duration_words(uint64_t seconds) {
  const uint64_t hours = seconds / 3600;
  const uint64_t minutes = seconds % 3600 / 60;
  if (hours == 0 && minutes == 0) return "less than a minute";
  if (hours == 0) return std::to_string(minutes) + " min";
  if (minutes == 0) return std::to_string(hours) + " h";
  return std::to_string(hours) + " h " + std::to_string(minutes) + " min";
}

std::string disk_notice_body(const SyncError& fault, uint64_t waiting_secs) {
  const std::string what = waiting_secs == 0 ? std::string("Your tracked time is")
                                             : duration_words(waiting_secs) + " of tracked time is";
  return "Kelvory cannot write to the disk (" + disk_cause(fault) + "). " + what +
         " kept until there is room again — keep Kelvory open until then.";
}

std::string unsaved_notice_body(const SyncError& fault, uint64_t lost_secs) {
  return duration_words(lost_secs) +
         " of tracked time could not be saved before Kelvory closed: " + "the disk took nothing (" +
         disk_cause(fault) + ").";
}

std::expected<record::QueuedBlock, std::string> write_block(QueueWriter& writer,
                                                            const record::SealedBlock& s) {
  return write_block(writer, s, s.queue_dir);
}

std::expected<record::QueuedBlock, std::string> write_block(QueueWriter& writer,
                                                            const record::SealedBlock& s,
                                                            const fs::path& dir) {
  if (dir.empty()) return std::unexpected(std::string("no queue directory"));
  if (auto made = writer.make_dirs(dir); !made) return std::unexpected(made.error());

  const std::string base = free_block_base(dir, s.session_id, s.seq);
  std::error_code ec;

  record::QueuedBlock q;
  q.shot_paths.assign(s.shots.size(), fs::path());
  record::BlockFile file;
  file.app_usage = s.apps;
  file.block = s.payload;
  file.blur = s.blur;
  file.seq = s.seq;
  file.session_id = s.session_id;
  file.url_usage = s.urls;
  const auto undo = [&] {
    for (const auto& p : q.shot_paths)
      if (!p.empty()) fs::remove(p, ec);
  };
  // Screenshots first, so a block file never names a screenshot that is not there.
  for (size_t i = 0; i < s.shots.size(); ++i) {
    const std::string name = record::shot_file_name(base, i);
    if (auto w = writer.write(dir / name, s.shots[i].bytes); !w) {
      undo();
      return std::unexpected(w.error());
    }
    q.shot_paths[i] = dir / name;
    file.shots.push_back({name, s.shots[i].monitor_index,
                          util::rfc3339_from_nanos(s.shots[i].taken_at_ns).value_or("")});
  }
  const fs::path path = dir / record::block_file_name(base);
  if (auto w = writer.write(path, record::block_file_text(file)); !w) {
    undo();
    return std::unexpected(w.error());
  }
  q.block_file = path;
  return q;
}

std::string free_block_base(const fs::path& dir, const std::string& session_id, uint32_t seq) {
  return free_base(dir, record::block_base(session_id, seq));
}

std::optional<fs::path> spare_queue_dir(const fs::path& spare_root, const fs::path& queue_dir) {
  const fs::path q = normal_dir(queue_dir);
  const fs::path user = q.parent_path();
  const std::string key = user.filename().string();
  if (q.filename() != "queue" || user.parent_path().filename() != "users" || key.empty() ||
      key == "." || key == ".." || spare_root.empty())
    return std::nullopt;
  return scope::queue_dir(normal_dir(spare_root), key);
}

bool is_own_private_dir(const fs::path& root, const fs::path& dir) {
  const fs::path top = normal_dir(root);
  const fs::path rel = normal_dir(dir).lexically_relative(top);
  if (rel.empty() || *rel.begin() == "..") return false;
  const auto own = [](const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  };
  fs::path at = top;
  if (!own(at)) return false;
  for (const auto& part : rel) {
    if (part == ".") continue;
    at /= part;
    if (!own(at)) return false;
  }
  return true;
}

bool same_directory(const fs::path& a, const fs::path& b) {
  struct stat sa {
  }, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

bool holds_same_block(const fs::path& to_dir, const nlohmann::json& content) {
  using nlohmann::json;
  const std::string session_id = util::string_member(content, "sessionId");
  const json block = content.is_object() && content.contains("block") ? content["block"] : json();
  const std::string hash = util::string_member(block, "hash");
  if (session_id.empty() || hash.empty()) return false;
  const uint32_t seq = util::low_u32(content, "seq");
  const std::string stem = record::block_base(session_id, seq);
  std::error_code ec;
  for (int k = 0; k < 1000; ++k) {
    const fs::path path =
        to_dir / record::block_file_name(k == 0 ? stem : stem + "." + std::to_string(k));
    if (!fs::exists(fs::symlink_status(path, ec))) return false;
    auto text = record::read_queue_file(path);
    if (!text) continue;
    const json other = json::parse(*text, nullptr, false);
    if (util::string_member(other, "sessionId") == session_id &&
        util::low_u32(other, "seq") == seq && other.contains("block") &&
        util::string_member(other["block"], "hash") == hash)
      return true;
  }
  return false;
}

std::expected<bool, std::string> move_block(QueueWriter& writer, const fs::path& file,
                                            const fs::path& to_dir) {
  using nlohmann::json;
  const fs::path from_dir = file.parent_path();
  const std::string name = file.filename().string();
  if (!record::is_block_file_name(name)) return false;
  auto text = record::read_queue_file(file);
  if (!text) return false;
  if (auto made = writer.make_dirs(to_dir); !made) return std::unexpected(made.error());

  const std::string stem = name.substr(6, name.size() - 6 - 5);
  const std::string base = free_base(to_dir, stem);
  json content = json::parse(*text, nullptr, false);
  std::vector<fs::path> written;  // in `to_dir`
  std::vector<fs::path> moved;    // their originals
  const auto undo = [&] {
    for (const auto& p : written) remove_quietly(p);
  };
  // Screenshots first, so a block file never names a screenshot that is not there.
  if (content.is_object() && content.contains("shots") && content["shots"].is_array()) {
    for (auto& shot : content["shots"]) {
      const std::string shot_name = util::string_member(shot, "file");
      if (!record::is_shot_of_block(shot_name, name)) continue;  // not its own: never touched
      const std::string new_name = "shot-" + base + shot_name.substr(5 + stem.size());
      shot["file"] = new_name;
      // A screenshot sent already by an earlier flush is not there any more, as in the queue.
      if (!record::is_plain_file(from_dir / shot_name)) continue;
      auto bytes = record::read_queue_file(from_dir / shot_name);
      if (!bytes) continue;
      if (auto w = writer.write(to_dir / new_name, *bytes); !w) {
        undo();
        return std::unexpected(w.error());
      }
      written.push_back(to_dir / new_name);
      moved.push_back(from_dir / shot_name);
    }
  }
  // The same bytes when the name stays, so nothing of the block changes on its way.
  const std::string block_text = base == stem || content.is_discarded() ? *text : content.dump();
  if (auto w = writer.write(to_dir / record::block_file_name(base), block_text); !w) {
    undo();
    return std::unexpected(w.error());
  }
  // The copy is whole: the original goes, its block file first, so it is never a block whose
  // screenshots are gone; screenshots a crash leaves behind are swept like any orphan.
  remove_quietly(file);
  for (const auto& p : moved) remove_quietly(p);
  return true;
}

}  // namespace kelv::sync
