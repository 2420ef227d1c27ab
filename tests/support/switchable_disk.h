// A queue writer for tests: the real disk, until the test says it is full; then nothing new
// can be written (a directory that exists still exists) and every write fails with the error
// the test chose. Thread-safe.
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

  std::expected<void, std::string> make_dirs(const std::filesystem::path& dir) override {
    std::error_code ec;
    if (full && !std::filesystem::is_directory(dir, ec)) return std::unexpected(error);
    return sync::disk_writer().make_dirs(dir);
  }
  std::expected<void, std::string> write(const std::filesystem::path& path,
                                         std::string_view bytes) override {
    if (full) {
      ++writes_refused;
      if (while_refusing) while_refusing(path);
      return std::unexpected(error);
    }
    return sync::disk_writer().write(path, bytes);
  }
  bool writable(const std::filesystem::path& dir) override {
    return sync::disk_writer().writable(dir);
  }
};

}  // namespace kelv::test
