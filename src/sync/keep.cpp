#include "sync/keep.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "util/atomic_file.h"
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

}  // namespace

QueueWriter& disk_writer() {
  static DiskWriter writer;
  return writer;
}

std::string disk_error_text(std::string_view os_error) {
  std::string text(os_error);
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return "disk: " + text;
}

std::string disk_notice_body(const std::string& error_text) {
  std::string cause = error_text;
  if (cause.starts_with("disk: ")) cause = cause.substr(6);
  return "Kelvory cannot write to the disk (" + cause +
         "). Your tracked time is kept until there is room again — keep Kelvory open until "
         "then.";
}

std::expected<record::QueuedBlock, std::string> write_block(QueueWriter& writer,
                                                            const record::SealedBlock& s) {
  if (s.queue_dir.empty()) return std::unexpected(std::string("no queue directory"));
  if (auto made = writer.make_dirs(s.queue_dir); !made) return std::unexpected(made.error());

  std::string base = record::block_base(s.session_id, s.seq);
  std::error_code ec;
  for (int k = 1; fs::exists(s.queue_dir / record::block_file_name(base), ec); ++k)
    base = record::block_base(s.session_id, s.seq) + "." + std::to_string(k);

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
    if (auto w = writer.write(s.queue_dir / name, s.shots[i].bytes); !w) {
      undo();
      return std::unexpected(w.error());
    }
    q.shot_paths[i] = s.queue_dir / name;
    file.shots.push_back({name, s.shots[i].monitor_index,
                          util::rfc3339_from_nanos(s.shots[i].taken_at_ns).value_or("")});
  }
  const fs::path path = s.queue_dir / record::block_file_name(base);
  if (auto w = writer.write(path, record::block_file_text(file)); !w) {
    undo();
    return std::unexpected(w.error());
  }
  q.block_file = path;
  return q;
}

}  // namespace kelv::sync
