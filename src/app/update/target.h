// Which file an install replaces and a restart starts, and whether this user may replace it.
// Thread-safe (no shared state).
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelv::update {

// One mount of this process, as /proc/self/mountinfo lists it.
struct Mount {
  std::filesystem::path point;  // where it is mounted, its octal escapes undone
  std::string type;             // the file system type, "fuse.Kelvory.AppImage" for example
};

// The text of this process's mount table, none when it cannot be read; tests give their own.
using MountInfoReader = std::function<std::optional<std::string>()>;

// /proc/self/mountinfo.
std::optional<std::string> read_self_mountinfo();

// The mounts a mountinfo text lists, in its order; lines of another form are left out.
std::vector<Mount> parse_mountinfo(std::string_view text);

// The AppImage named by `appimage` ($APPIMAGE) when this executable (`exe`, from /proc/self/exe)
// runs from that image's mount `appdir` ($APPDIR); otherwise `exe` itself. The environment alone
// proves nothing: another AppImage that starts this program passes its own variables on, and
// `APPDIR=/` would make any file the install target. So APPDIR counts only when it is a FUSE
// mount point (how an AppImage's runtime mounts its image) other than "/", `exe` lies inside it,
// and APPIMAGE is an absolute path of a regular file outside it. The mount table comes from
// `mounts`; when it cannot be read, a device differing from the parent folder's and the file
// system's own type stand in for it.
std::filesystem::path choose_target(std::string_view appimage, std::string_view appdir,
                                    const std::filesystem::path& exe,
                                    const MountInfoReader& mounts);

// The answer of a check when the executable belongs to the system: an installed package is
// updated by the package manager that installed it, never by replacing its file.
inline constexpr std::string_view kManagedBySystem =
    "Updates for Kelvory come through your system's package manager.";

// True when the effective user may not replace `target`: the file or its folder is not writable
// (permission bits, or a read-only file system). A missing target is not judged here; the install
// reports it.
bool managed_by_system(const std::filesystem::path& target);

}  // namespace kelv::update
