#include "capture/shots.h"

#include <algorithm>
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

// ---- The screenshot step
// -------------------------------------------------------------------------

using Kept = std::pair<uint32_t, std::string>;  // monitor index, encoded image

std::expected<std::vector<Kept>, Error> Engine::capture_x11() {
  auto& screens = deps_.screens;
  auto monitors = screens.list_monitors();
  if (!monitors) return std::unexpected(Error{Error::Kind::NoScreens, monitors.error()});
  std::vector<Kept> kept;
  for (size_t i = 0; i < monitors->size(); ++i) {
    auto image = screens.capture((*monitors)[i]);
    if (!image) continue;  // a monitor that cannot be read is skipped silently
    std::string bytes = encode_webp(image->pixels.get(), image->width, image->height);
    image->pixels.reset();  // the raw frame is the largest buffer; free it before the next one
    if (bytes.empty()) continue;
    kept.emplace_back(static_cast<uint32_t>(i), std::move(bytes));
  }
  if (kept.empty()) return std::unexpected(Error{Error::Kind::NoneCaptured});
  return kept;
}

std::expected<std::vector<Kept>, Error> Engine::capture_desktop(
    platform::DesktopScreenshot& desktop) {
  using Outcome = platform::DesktopShot::Outcome;
  const platform::DesktopShot shot = desktop.take();
  switch (shot.outcome) {
    case Outcome::Saved:
      break;
    case Outcome::Refused:
      return std::unexpected(Error{Error::Kind::NeedsPermission, shot.detail});
    case Outcome::Declined:
      return std::unexpected(Error{Error::Kind::DesktopRefused, shot.detail});
    case Outcome::NoAnswer:
    case Outcome::Unavailable:
      return std::unexpected(Error{Error::Kind::DesktopSilent, shot.detail});
    case Outcome::Failed:
      util::log_line("capture", "the screenshot portal's answer was unusable: " + shot.detail);
      return std::unexpected(Error{Error::Kind::UnreadableFrame, shot.detail});
  }
  // The desktop writes a new file for every request (the portal of GNOME puts it among the
  // member's pictures); it is ours, and a picture of the screen is not left lying around.
  auto image = deps_.images.decode_png(shot.file);
  std::error_code ec;
  fs::remove(shot.file, ec);
  if (!image) return std::unexpected(Error{Error::Kind::UnreadableFrame, image.error()});
  std::string bytes = encode_webp(image->pixels.get(), image->width, image->height);
  if (bytes.empty()) return std::unexpected(Error{Error::Kind::UnreadableFrame, "not encoded"});
  // One image of the whole desktop.
  std::vector<Kept> kept;
  kept.emplace_back(0, std::move(bytes));
  return kept;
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
  // The route was chosen by the platform at start: the desktop's facility on Wayland, the X
  // server's screens otherwise.
  auto kept = deps_.desktop_screenshot ? capture_desktop(*deps_.desktop_screenshot) : capture_x11();

  if (!kept) {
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
           {{"screenshots", false}, {"screenshotsReason", error_text(kept.error().kind)}});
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
  for (auto& k : *kept) {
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
