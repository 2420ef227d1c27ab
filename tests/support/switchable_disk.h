// A queue writer for tests: the real disk, until the test says it is full; then nothing new
// can be written (a directory that exists still exists) and every write fails with the error
// the test chose. Paths under `spare` (a spare place of the queue) fail on their own switch, and
// the test may say whether they lie on another file system than the rest. Thread-safe.
#pragma once
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>

#include "sync/keep.h"

namespace kelv::test {

class SwitchableDisk final : public sync::QueueWriter {
 public:
  std::atomic<bool> full{false};
  std::atomic<int> writes_refused{0};
  std::string error = "No space left on device";
  // Runs inside each refused write, with the path refused, while the writer's caller still
  // holds what it writes; set it before the writes it should see start.
  std::function<void(const std::filesystem::path&)> while_refusing;
  // A spare place, set before the engines use the writer: what lies under it follows
  // `spare_full` instead of `full`, and, while `steer_file_systems`, is on another file system
  // than the rest when `spare_elsewhere` (the real file systems decide otherwise).
  std::filesystem::path spare;
  std::atomic<bool> spare_full{false};
  std::atomic<bool> steer_file_systems{true};
  std::atomic<bool> spare_elsewhere{true};

  std::expected<void, std::string> make_dirs(const std::filesystem::path& dir) override {
    std::error_code ec;
    if (refuses(dir) && !std::filesystem::is_directory(dir, ec)) return std::unexpected(error);
    return sync::disk_writer().make_dirs(dir);
  }
  std::expected<void, std::string> write(const std::filesystem::path& path,
                                         std::string_view bytes) override {
    if (refuses(path)) {
      ++writes_refused;
      if (while_refusing) while_refusing(path);
      return std::unexpected(error);
    }
    return sync::disk_writer().write(path, bytes);
  }
  bool writable(const std::filesystem::path& dir) override {
    return sync::disk_writer().writable(dir);
  }
  bool same_file_system(const std::filesystem::path& a, const std::filesystem::path& b) override {
    if (spare.empty() || !steer_file_systems) return sync::disk_writer().same_file_system(a, b);
    return in_spare(a) == in_spare(b) || !spare_elsewhere;
  }

 private:
  bool in_spare(const std::filesystem::path& p) const {
    if (spare.empty()) return false;
    const auto rel = p.lexically_normal().lexically_relative(spare.lexically_normal());
    return !rel.empty() && *rel.begin() != "..";
  }
  bool refuses(const std::filesystem::path& p) const { return in_spare(p) ? spare_full : full; }
};

}  // namespace kelv::test
