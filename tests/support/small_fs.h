// Small file systems of a test's own, for disk faults on demand: the test process moves into a
// mount namespace of its own (its children share it, the rest of the machine never sees these
// mounts) and mounts a tmpfs of a given size, which it can fill until the disk refuses, free
// again, and remount read-only and back. Needs root; `private_mounts()` says why not otherwise.
// Used from the test's thread only.
#pragma once
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

namespace kelv::test {

// Moves this process into a mount namespace of its own, once; answers why not when it cannot.
inline std::optional<std::string> private_mounts() {
  if (::geteuid() != 0) return "mounting a small file system needs root";
  if (::unshare(CLONE_NEWNS) != 0) return std::string("no mount namespace: ") + strerror(errno);
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("mounts cannot be made private: ") + strerror(errno);
  return std::nullopt;
}

class SmallFs {
 public:
  // Mounts a tmpfs of `megabytes` at `dir` (made when missing); call private_mounts() first.
  SmallFs(std::filesystem::path dir, int megabytes) : dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_);
    const std::string opts = "size=" + std::to_string(megabytes) + "m,mode=0700";
    if (::mount("kelv-small-fs", dir_.c_str(), "tmpfs", 0, opts.c_str()) != 0)
      error_ = std::string("tmpfs: ") + strerror(errno);
  }
  ~SmallFs() {
    if (!error_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  SmallFs(const SmallFs&) = delete;
  SmallFs& operator=(const SmallFs&) = delete;

  // Why the file system could not be mounted; none when it is there.
  const std::optional<std::string>& error() const { return error_; }
  const std::filesystem::path& dir() const { return dir_; }

  // Writes zeros into a file of its own until the file system refuses; answers the error.
  int fill() {
    const int fd = ::open(filler().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    const std::string chunk(65536, '\0');
    int err = 0;
    while (err == 0)
      if (::write(fd, chunk.data(), chunk.size()) < 0) err = errno;
    ::close(fd);
    return err;
  }
  void free() {
    std::error_code ec;
    std::filesystem::remove(filler(), ec);
  }

  // Remounts read-only (or writable again). A file open for writing makes the kernel refuse a
  // read-only remount for the moment, so it is tried again for up to a second; answers whether
  // it took.
  bool set_read_only(bool ro) {
    const unsigned long flags = MS_REMOUNT | (ro ? MS_RDONLY : 0);
    for (int i = 0; i < 500; ++i) {
      if (::mount(nullptr, dir_.c_str(), nullptr, flags, nullptr) == 0) return true;
      if (errno != EBUSY) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

 private:
  std::filesystem::path filler() const { return dir_ / ".filler"; }

  std::filesystem::path dir_;
  std::optional<std::string> error_;
};

}  // namespace kelv::test
