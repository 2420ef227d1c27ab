#include "app/update/target.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kelv::update {
namespace fs = std::filesystem;

namespace {

// `inner` is `outer` or lies below it, compared by whole path components.
bool lies_inside(const fs::path& inner, const fs::path& outer) {
  const auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return o == outer.end();
}

// Write access for the effective user, as the kernel would grant it at the write.
bool denied_write(const fs::path& p, int mode) {
  if (::faccessat(AT_FDCWD, p.c_str(), mode, AT_EACCESS) == 0) return false;
  return errno == EACCES || errno == EPERM || errno == EROFS;
}

}  // namespace

fs::path choose_target(std::string_view appimage, std::string_view appdir, const fs::path& exe) {
  if (appimage.empty() || appdir.empty() || exe.empty()) return exe;
  const fs::path image(appimage), dir(appdir);
  if (!image.is_absolute() || !dir.is_absolute()) return exe;
  std::error_code ec;
  const fs::path real_dir = fs::canonical(dir, ec);
  if (ec) return exe;
  const fs::path real_exe = fs::weakly_canonical(exe, ec);
  if (ec || real_exe == real_dir || !lies_inside(real_exe, real_dir)) return exe;
  if (!fs::is_regular_file(image, ec)) return exe;
  const fs::path real_image = fs::canonical(image, ec);
  return ec ? image : real_image;
}

bool managed_by_system(const fs::path& target) {
  if (target.empty()) return false;
  // The install writes a staging file into the folder and renames it over the target.
  return denied_write(target, W_OK) || denied_write(target.parent_path(), W_OK | X_OK);
}

}  // namespace kelv::update
