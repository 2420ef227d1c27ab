// Installing a package in place of the file the user runs. The package is downloaded into a
// hidden file next to the target (same directory, so the final rename is atomic and never
// crosses file systems), verified there, and renamed over the target only when it is good. Until
// that rename the old file stays untouched; afterwards the running process keeps its old inode,
// and the next start runs the new file. Thread-safe per instance; one instance per install.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kelv::update {

class StagedPackage {
 public:
  // Creates the hidden staging file next to `target`, removing any left by an install that was
  // cut short. Fails when the directory is not writable.
  static std::expected<StagedPackage, std::string> create(const std::filesystem::path& target);

  StagedPackage(StagedPackage&& other) noexcept;
  StagedPackage& operator=(StagedPackage&&) = delete;
  StagedPackage(const StagedPackage&) = delete;
  ~StagedPackage();  // removes the staging file unless it was committed

  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }

  // Maps the staged bytes read-only and hands them to `check` (valid only during the call);
  // answers what `check` answers.
  template <class F>
  std::expected<void, std::string> check_bytes(F&& check) {
    auto m = map();
    if (!m) return std::unexpected(m.error());
    std::expected<void, std::string> result = check(*m);
    unmap(*m);
    return result;
  }

  // Gives the staged file the target's permission bits (executable by default), flushes it to
  // disk and renames it over the target; then flushes the directory.
  std::expected<void, std::string> commit();

 private:
  StagedPackage(std::filesystem::path target, std::filesystem::path path, int fd)
      : target_(std::move(target)), path_(std::move(path)), fd_(fd) {}
  std::expected<std::string_view, std::string> map();
  void unmap(std::string_view bytes);

  std::filesystem::path target_;
  std::filesystem::path path_;
  int fd_ = -1;
  bool committed_ = false;
};

}  // namespace kelv::update
