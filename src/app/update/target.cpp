#include "app/update/target.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "util/atomic_file.h"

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

// A field as mountinfo writes it: space, tab, line feed and backslash as "\" and three octal
// digits.
std::string unescape_field(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    const auto octal = [&](size_t k) { return s[k] >= '0' && s[k] <= '7'; };
    if (s[i] == '\\' && s.size() - i > 3 && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      out +=
          static_cast<char>(((s[i + 1] - '0') << 6) | ((s[i + 2] - '0') << 3) | (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t at = 0;
  while (at < line.size()) {
    const size_t end = std::min(line.find(' ', at), line.size());
    if (end > at) out.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// The file system type mounted at `dir` (a canonical path); none when nothing is mounted there.
std::optional<std::string> mount_type(const fs::path& dir, const MountInfoReader& mounts) {
  if (const auto text = mounts ? mounts() : std::nullopt) {
    std::optional<std::string> type;
    // A later mount on the same point covers the earlier ones.
    for (const auto& m : parse_mountinfo(*text))
      if (m.point == dir) type = m.type;
    return type;
  }
  // Without the table: a mount point's device differs from its parent folder's, and the file
  // system tells its own kind (FUSE is all an AppImage's runtime mounts).
  struct stat here {};
  struct stat parent {};
  if (::stat(dir.c_str(), &here) != 0 || ::stat(dir.parent_path().c_str(), &parent) != 0 ||
      here.st_dev == parent.st_dev)
    return std::nullopt;
  struct statfs fs_info {};
  if (::statfs(dir.c_str(), &fs_info) != 0) return std::nullopt;
  return fs_info.f_type == FUSE_SUPER_MAGIC ? std::string("fuse") : std::string("other");
}

bool is_fuse_type(std::string_view type) {
  return type == "fuse" || type.starts_with("fuse.");
}

}  // namespace

std::optional<std::string> read_self_mountinfo() {
  auto text = util::read_file("/proc/self/mountinfo");
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::vector<Mount> parse_mountinfo(std::string_view text) {
  std::vector<Mount> out;
  while (!text.empty()) {
    const size_t nl = std::min(text.find('\n'), text.size());
    const auto fields = split_fields(text.substr(0, nl));
    text.remove_prefix(std::min(nl + 1, text.size()));
    // ID, parent ID, device, root, mount point, options, optional fields…, "-", type, source, …
    const auto dash = std::find(fields.begin(), fields.end(), std::string_view("-"));
    if (fields.size() < 7 || dash - fields.begin() < 6 || fields.end() - dash < 2) continue;
    out.push_back({fs::path(unescape_field(fields[4])), unescape_field(*(dash + 1))});
  }
  return out;
}

fs::path choose_target(std::string_view appimage, std::string_view appdir, const fs::path& exe,
                       const MountInfoReader& mounts) {
  if (appimage.empty() || appdir.empty() || exe.empty()) return exe;
  const fs::path image(appimage), dir(appdir);
  if (!image.is_absolute() || !dir.is_absolute() || !exe.is_absolute()) return exe;
  std::error_code ec;
  const fs::path real_dir = fs::canonical(dir, ec);
  if (ec || real_dir == real_dir.root_path()) return exe;
  const fs::path real_exe = fs::weakly_canonical(exe, ec);
  if (ec || real_exe == real_dir || !lies_inside(real_exe, real_dir)) return exe;
  if (!fs::is_regular_file(image, ec)) return exe;
  const fs::path real_image = fs::canonical(image, ec);
  // The image holds the mount; it cannot lie inside it.
  if (ec || lies_inside(real_image, real_dir)) return exe;
  const auto type = mount_type(real_dir, mounts);
  if (!type || !is_fuse_type(*type)) return exe;
  return real_image;
}

bool managed_by_system(const fs::path& target) {
  if (target.empty()) return false;
  // The install writes a staging file into the folder and renames it over the target.
  return denied_write(target, W_OK) || denied_write(target.parent_path(), W_OK | X_OK);
}

}  // namespace kelv::update
