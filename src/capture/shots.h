// Screenshots of the running session: planning the moments of each block, encoding, and the
// rules of the screenshot step that capture::Engine::take_screenshots runs on the ticker thread
// when planned moments are due (capture every monitor, encode as WebP, keep a local copy, hold
// the image for sealing, report health). Thread-safe.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kelv::capture {

// `Capture::plan_shots`: the offsets, in seconds after the block start, at which this block's
// screenshots are taken; ascending, without repeats. Draws come from a cryptographically seeded
// generator.
std::vector<int64_t> plan_shots(uint32_t shots_per_block, int64_t block_secs);

// The same with the draws supplied: `draw(lo, hi)` gives a whole number in lo..hi inclusive.
using Draw = std::function<int64_t(int64_t lo, int64_t hi)>;
std::vector<int64_t> plan_shots_with(uint32_t shots_per_block, int64_t block_secs,
                                     const Draw& draw);

// An unbiased uniform draw in lo..hi inclusive from the operating system's generator (through
// OpenSSL's per-thread generator).
int64_t uniform_draw(int64_t lo, int64_t hi);

// Lossy WebP at quality 72, full resolution, no scaling, cropping or blurring. Empty on failure.
std::string encode_webp(const uint8_t* rgba, uint32_t width, uint32_t height);
// The encoder's speed/size trade-off (0 fastest .. 6 smallest); the default was chosen from
// measurements of desktop frames. Benchmarks set others to compare.
inline constexpr int kWebpMethod = 0;
std::string encode_webp_with_method(const uint8_t* rgba, uint32_t width, uint32_t height,
                                    int method);

// Whether the desktop is a Wayland session, whose screen is asked of GNOME Shell over the bus
// instead of read from the X server. Arguments are the environment values (null when unset).
bool use_gnome_path(const char* xdg_session_type, const char* wayland_display);

// How screenshots are taken: read from the X server; asked of the desktop portal; asked of GNOME
// Shell; or the portal first and GNOME Shell when no portal is on the bus.
enum class ScreenshotRoute { X11, Portal, Gnome, PortalThenGnome };

// The route from the `KELV_SCREENSHOT_ROUTE` setting ("x11", "portal" or "gnome", any letter
// case) when it names one, else the automatic choice: the portal, then GNOME Shell, on a Wayland
// session (see `use_gnome_path`), the X server otherwise. Arguments are the environment values
// (null when unset).
ScreenshotRoute screenshot_route(const char* route_setting, const char* xdg_session_type,
                                 const char* wayland_display);

// Where the GNOME screenshot request has the frame written: "kelvory-frame.png" in the per-user
// runtime directory when it is private, else in a private directory in the system's temporary
// directory, made once and kept in `made` by the caller. None when no private directory can be
// had.
std::optional<std::filesystem::path> frame_file_path(std::optional<std::filesystem::path>& made);

// Failure reasons shown to the member.
inline constexpr const char* kReasonNoScreens = "No screens could be found to capture.";
inline constexpr const char* kReasonNoneCaptured = "Screens were found but none could be captured.";
inline constexpr const char* kReasonDesktopSilent =
    "Your desktop didn't answer the screenshot request this time. If it keeps happening, an Xorg "
    "session (the gear icon on the login screen) captures reliably. Time and activity still "
    "record either way.";
inline constexpr const char* kReasonDesktopRefused =
    "The desktop refused the screenshot request. Time and activity still record.";
inline constexpr const char* kReasonNeedsPermission =
    "Screenshots need your permission: allow Kelvory in the desktop's privacy settings. Time and "
    "activity still record.";
inline constexpr const char* kReasonUnreadableFrame =
    "The desktop returned an image Kelvory couldn't read. Time and activity still record.";

}  // namespace kelv::capture
