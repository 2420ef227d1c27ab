// Which file an install replaces and a restart starts, and whether this user may replace it.
// Thread-safe (no shared state).
#pragma once
#include <filesystem>
#include <string_view>

namespace kelv::update {

// The AppImage named by `appimage` ($APPIMAGE) when this executable (`exe`, from /proc/self/exe)
// lies inside `appdir` ($APPDIR, the image's mount), since only then does that image run us;
// otherwise `exe` itself. The environment alone proves nothing: another AppImage that starts
// this program passes its own variables on, and trusting them would overwrite that application.
std::filesystem::path choose_target(std::string_view appimage, std::string_view appdir,
                                    const std::filesystem::path& exe);

// The answer of a check when the executable belongs to the system: an installed package is
// updated by the package manager that installed it, never by replacing its file.
inline constexpr std::string_view kManagedBySystem =
    "Updates for Kelvory come through your system's package manager.";

// True when the effective user may not replace `target`: the file or its folder is not writable
// (permission bits, or a read-only file system). A missing target is not judged here; the install
// reports it.
bool managed_by_system(const std::filesystem::path& target);

}  // namespace kelv::update
