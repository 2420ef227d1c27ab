#include "capture/shots.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <utility>

#include "capture/engine.h"
#include "record/block.h"
#include "util/atomic_file.h"
#include "util/crypto.h"
#include "util/log.h"
#include "util/thread_annotations.h"
#include "util/time_text.h"

namespace kelv::capture {
namespace fs = std::filesystem;

// ---- Planning
// ------------------------------------------------------------------------------------

int64_t uniform_draw(int64_t lo, int64_t hi) {
  if (hi <= lo) return lo;
  const uint64_t span = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo) + 1;
  if (span == 0) {  // the whole 64-bit range
    uint64_t v;
    util::random_bytes(reinterpret_cast<unsigned char*>(&v), sizeof v);
    return static_cast<int64_t>(v);
  }
  // Rejection sampling: values at or above the largest multiple of span are drawn again, so
  // every outcome is equally likely.
  const uint64_t limit = std::numeric_limits<uint64_t>::max() -
                         (std::numeric_limits<uint64_t>::max() % span + 1) % span;
  uint64_t v;
  do {
    util::random_bytes(reinterpret_cast<unsigned char*>(&v), sizeof v);
  } while (v > limit);
  return static_cast<int64_t>(static_cast<uint64_t>(lo) + v % span);
}

std::vector<int64_t> plan_shots_with(uint32_t shots_per_block, int64_t block_secs,
                                     const Draw& draw) {
  if (shots_per_block == 0) return {};
  const int64_t B = block_secs;
  const int64_t m = std::max<int64_t>(B, 6);
  // More shots than seconds cannot come due in the block; planning them would only cost memory
  // (the setting is a 32-bit number from the service).
  const int64_t n = std::min<int64_t>(shots_per_block, m);
  const int64_t slot = std::max<int64_t>(m / n, 1);

  std::vector<int64_t> offsets;
  offsets.reserve(static_cast<size_t>(n));
  const int64_t lo = std::min<int64_t>(m, 11) - 1;
  const int64_t hi = std::min<int64_t>(std::max<int64_t>(B, 11), 60) - 1;
  offsets.push_back(draw(lo, hi));
  for (int64_t k = 1; k < n; ++k) {
    const int64_t start = std::max<int64_t>(k * slot, 10);
    int64_t end = k == n - 1 ? m : (k + 1) * slot;
    end = std::max(end, k * slot + 1);
    offsets.push_back(end > start ? draw(start, end - 1) : start);
  }
  std::sort(offsets.begin(), offsets.end());
  offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
  return offsets;
}

std::vector<int64_t> plan_shots(uint32_t shots_per_block, int64_t block_secs) {
  return plan_shots_with(shots_per_block, block_secs, uniform_draw);
}

// ---- Paths
// ---------------------------------------------------------------------------------------

bool use_gnome_path(const char* xdg_session_type, const char* wayland_display) {
  if (wayland_display != nullptr) return true;
  if (xdg_session_type == nullptr) return false;
  std::string_view t(xdg_session_type);
  constexpr std::string_view kWayland = "wayland";
  if (t.size() != kWayland.size()) return false;
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kWayland[i]) return false;
  }
  return true;
}

namespace {

bool equals_ignoring_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

ScreenshotRoute screenshot_route(const char* route_setting, const char* xdg_session_type,
                                 const char* wayland_display) {
  if (route_setting != nullptr) {
    if (equals_ignoring_case(route_setting, "x11")) return ScreenshotRoute::X11;
    if (equals_ignoring_case(route_setting, "portal")) return ScreenshotRoute::Portal;
    if (equals_ignoring_case(route_setting, "gnome")) return ScreenshotRoute::Gnome;
  }
  return use_gnome_path(xdg_session_type, wayland_display) ? ScreenshotRoute::PortalThenGnome
                                                           : ScreenshotRoute::X11;
}

namespace {

// A directory only this user can enter: owned by us, a real directory, no group or other bits.
bool is_private_dir(const char* path) {
  struct stat st {};
  if (::lstat(path, &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

}  // namespace

std::optional<fs::path> frame_file_path(std::optional<fs::path>& made) {
  // The frame is a picture of the member's screen. A fixed name in the shared temporary
  // directory could be pre-created or linked by another user to read it or to plant an image, so
  // it lives in a directory that only this user can reach.
  if (const char* run = std::getenv("XDG_RUNTIME_DIR");
      run != nullptr && run[0] == '/' && is_private_dir(run))
    return fs::path(run) / "kelvory-frame.png";
  if (!made || !is_private_dir(made->c_str())) {
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec) tmp = "/tmp";
    std::string tmpl = (tmp / "kelvory-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) return std::nullopt;
    made = fs::path(tmpl);
  }
  return *made / "kelvory-frame.png";
}

// ---- The screenshot step
// -------------------------------------------------------------------------

namespace {

std::string path_text(const fs::path& p);

}  // namespace

using Kept = std::pair<uint32_t, std::string>;  // monitor index, encoded image

std::string Engine::capture_x11(std::vector<Kept>& kept) {
  auto& screens = deps_.screens;
  auto monitors = screens.list_monitors();
  if (!monitors) return kReasonNoScreens;
  for (size_t i = 0; i < monitors->size(); ++i) {
    auto image = screens.capture((*monitors)[i]);
    if (!image) continue;  // a monitor that cannot be read is skipped silently
    std::string bytes = encode_webp(image->pixels.get(), image->width, image->height);
    image->pixels.reset();  // the raw frame is the largest buffer; free it before the next one
    if (bytes.empty()) continue;
    kept.emplace_back(static_cast<uint32_t>(i), std::move(bytes));
  }
  return kept.empty() ? kReasonNoneCaptured : "";
}

std::string Engine::capture_gnome(std::vector<Kept>& kept) {
  // Ticker thread only, so the directory made once needs no lock.
  auto frame = frame_file_path(frame_dir_);
  if (!frame) return kReasonDesktopSilent;
  std::error_code ec;
  fs::remove(*frame, ec);
  auto r = deps_.commands.run(
      "gdbus", {"call", "--session", "--timeout", "10", "--dest", "org.gnome.Shell.Screenshot",
                "--object-path", "/org/gnome/Shell/Screenshot", "--method",
                "org.gnome.Shell.Screenshot.Screenshot", "false", "false", frame->string()});
  if (!r || r->exit_status != 0) {
    // The desktop may have written the frame before failing; a picture of the screen is not
    // left lying around.
    fs::remove(*frame, ec);
    return kReasonDesktopSilent;
  }
  if (r->out.find("true") == std::string::npos) {
    fs::remove(*frame, ec);
    return kReasonDesktopRefused;
  }
  auto image = deps_.images.decode_png(*frame);
  fs::remove(*frame, ec);
  if (!image) return kReasonUnreadableFrame;
  std::string bytes = encode_webp(image->pixels.get(), image->width, image->height);
  if (bytes.empty()) return kReasonUnreadableFrame;
  kept.emplace_back(0, std::move(bytes));
  return "";
}

std::string Engine::capture_portal(std::vector<Kept>& kept, bool gnome_after) {
  using Outcome = platform::DesktopShot::Outcome;
  const platform::DesktopShot shot =
      deps_.portal ? deps_.portal->take() : platform::DesktopShot{Outcome::Unavailable, {}, {}};
  switch (shot.outcome) {
    case Outcome::Saved:
      break;
    case Outcome::Refused:
      return kReasonNeedsPermission;
    case Outcome::Unavailable:
      if (gnome_after) return capture_gnome(kept);
      return kReasonDesktopSilent;
    case Outcome::NoAnswer:
      return kReasonDesktopSilent;
    case Outcome::Failed:
      util::log_line("capture", "the screenshot portal's answer was unusable: " + shot.detail);
      return kReasonUnreadableFrame;
  }
  // The portal writes a new file for every request (GNOME puts it among the member's pictures);
  // it is ours, and a picture of the screen is not left lying around.
  auto image = deps_.images.decode_png(shot.file);
  std::error_code ec;
  fs::remove(shot.file, ec);
  if (!image) return kReasonUnreadableFrame;
  std::string bytes = encode_webp(image->pixels.get(), image->width, image->height);
  if (bytes.empty()) return kReasonUnreadableFrame;
  // One image of the whole desktop.
  kept.emplace_back(0, std::move(bytes));
  return "";
}

namespace {

std::string path_text(const fs::path& p) {
  // Paths are bytes; the page gets valid UTF-8, with U+FFFD for anything else.
  const std::string& s = p.native();
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = len > 0 && i + len <= s.size();
    for (size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(s[i + k]) >> 6) == 2;
    if (ok) {
      out.append(s, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

}  // namespace

void Engine::take_screenshots(const std::vector<int64_t>& due) {
  std::vector<Kept> kept;
  std::string reason;
  switch (screenshot_route(std::getenv("KELV_SCREENSHOT_ROUTE"), std::getenv("XDG_SESSION_TYPE"),
                           std::getenv("WAYLAND_DISPLAY"))) {
    case ScreenshotRoute::X11:
      reason = capture_x11(kept);
      break;
    case ScreenshotRoute::Portal:
      reason = capture_portal(kept, false);
      break;
    case ScreenshotRoute::Gnome:
      reason = capture_gnome(kept);
      break;
    case ScreenshotRoute::PortalThenGnome:
      reason = capture_portal(kept, true);
      break;
  }

  if (kept.empty()) {
    {
      util::MutexLock lock(capture_lock_);
      if (capture_) {
        // Each planned shot is tried at most three times, on consecutive ticks.
        for (int64_t offset : due)
          if (++capture_->shot_attempts[offset] <= 2) capture_->fired_shots.erase(offset);
      }
    }
    if (shots_ok_.exchange(false))
      emit(platform::events::kCaptureHealth,
           {{"screenshots", false}, {"screenshotsReason", reason}});
    return;
  }

  if (!shots_ok_.exchange(true))
    emit(platform::events::kCaptureHealth, {{"screenshots", true}, {"screenshotsReason", nullptr}});

  std::string session_id;
  fs::path shots_dir;
  {
    util::MutexLock lock(capture_lock_);
    if (!capture_) return;
    session_id = capture_->session_id;
    shots_dir = capture_->queue_dir.has_parent_path() ? record::shots_dir_of(capture_->queue_dir)
                                                      : capture_->queue_dir / "shots";
  }

  // The local copies are written without the session lock, so the input listener never waits
  // for the disk.
  std::vector<PendingShot> shots;
  std::vector<nlohmann::json> events;
  const bool have_dir = util::create_private_dirs(shots_dir).has_value();
  for (auto& k : kept) {
    // On the session's timeline, as the block's range is: the service and the dashboard place
    // a screenshot in the block whose range holds its time.
    const int64_t taken_ns = timeline_now_ns();
    const int64_t taken_ms = taken_ns / 1000000 - (taken_ns % 1000000 < 0);
    const fs::path file = shots_dir / (session_id + "-" + std::to_string(taken_ms) + "-m" +
                                       std::to_string(k.first) + ".webp");
    if (have_dir && util::write_file_atomic(file, k.second, 0600)) {
      events.push_back({{"monitorIndex", k.first},
                        {"path", path_text(file)},
                        {"takenAt", util::rfc3339_from_nanos(taken_ns).value_or("")}});
    }
    shots.push_back(PendingShot{std::move(k.second), taken_ns, k.first});
  }
  {
    util::MutexLock lock(capture_lock_);
    // The images belong to the block they were taken in. A session ended or replaced meanwhile
    // has already been sealed without them.
    if (!capture_ || capture_->session_id != session_id) return;
    for (auto& s : shots) capture_->pending_shots.push_back(std::move(s));
  }
  for (const auto& e : events) emit(platform::events::kShotCaptured, e);
}

}  // namespace kelv::capture
