#include "app/update/install.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kelv::update {
namespace fs = std::filesystem;

namespace {
std::string os_error(int err) {
  return std::strerror(err);
}
}  // namespace

std::expected<StagedPackage, std::string> StagedPackage::create(const fs::path& target) {
  if (target.empty() || !target.is_absolute())
    return std::unexpected(std::string("the running program's path is unknown"));
  const fs::path dir = target.parent_path();
  const std::string prefix = "." + target.filename().string() + ".update-";
  // A download cut short by a crash or power loss left its staging file; it is of no use now.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.path().filename().string().starts_with(prefix)) fs::remove(e.path(), ec);
  std::string tmpl = (dir / (prefix + "XXXXXX")).string();
  const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0)
    return std::unexpected("cannot write the update next to " + target.string() + ": " +
                           os_error(errno));
  return StagedPackage(target, fs::path(tmpl), fd);
}

StagedPackage::StagedPackage(StagedPackage&& o) noexcept
    : target_(std::move(o.target_)),
      path_(std::move(o.path_)),
      fd_(o.fd_),
      committed_(o.committed_) {
  o.fd_ = -1;
  o.committed_ = true;  // the moved-from object owns nothing any more
}

StagedPackage::~StagedPackage() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_ && !path_.empty()) ::unlink(path_.c_str());
}

std::expected<std::string_view, std::string> StagedPackage::map() {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return std::unexpected(os_error(errno));
  if (st.st_size == 0) return std::string_view();
  void* p = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd_, 0);
  if (p == MAP_FAILED)
    return std::unexpected("cannot read the downloaded package: " + os_error(errno));
  return std::string_view(static_cast<const char*>(p), static_cast<size_t>(st.st_size));
}

void StagedPackage::unmap(std::string_view bytes) {
  if (!bytes.empty()) ::munmap(const_cast<char*>(bytes.data()), bytes.size());
}

std::expected<void, std::string> StagedPackage::commit() {
  if (fd_ < 0 || committed_) return std::unexpected(std::string("nothing staged"));
  // The new file gets the old one's permission bits; a missing target gets rwxr-xr-x.
  mode_t mode = 0755;
  if (struct stat st{}; ::stat(target_.c_str(), &st) == 0) mode = st.st_mode & 07777;
  if (::fchmod(fd_, mode) != 0 || ::fsync(fd_) != 0)
    return std::unexpected("cannot prepare the update: " + os_error(errno));
  if (::close(fd_) != 0) {
    fd_ = -1;
    return std::unexpected("cannot prepare the update: " + os_error(errno));
  }
  fd_ = -1;
  if (::rename(path_.c_str(), target_.c_str()) != 0)
    return std::unexpected("cannot replace " + target_.string() + ": " + os_error(errno));
  committed_ = true;
  // The rename is durable only once the directory entry is on disk.
  if (const int dfd = ::open(target_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace kelv::update
