// capture::Engine: the capture side of a tracking session. It owns the one `Capture` record that
// exists while tracking is on, the flags and counters its threads share (`ACTIVE`, the last
// input, the away ledger, the health flags), the input listener and ticker threads, and
// the process list used to spot input simulators. It seals each block and hands the
// `SealedBlock` to its block sink; it never posts, queues or flushes.
//
// Thread-safe. Lock order: `seal_lock_` before `sys_lock_` before `capture_lock_`; the away
// ledger's lock is taken alone. No lock is held across a call to the block sink, a screenshot, a
// desktop tool or an emit. The locks, what they guard and their order are annotated below and
// checked by clang's thread-safety analysis (util/thread_annotations.h).
#pragma once
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "capture/away.h"
#include "capture/error.h"
#include "capture/os_idle.h"
#include "capture/session.h"
#include "platform/active_window.h"
#include "platform/clock.h"
#include "platform/command_runner.h"
#include "platform/desktop_bus.h"
#include "platform/desktop_kind.h"
#include "platform/desktop_screenshot.h"
#include "platform/event_sink.h"
#include "platform/image_decoder.h"
#include "platform/input_hook.h"
#include "platform/process_list.h"
#include "platform/screen_capture.h"
#include "record/sealed.h"
#include "util/thread_annotations.h"

namespace kelv::capture {

// What the engine is built from. Every reference must outlive the engine.
struct Deps {
  platform::Clock& clock;
  platform::EventSink& events;
  platform::InputHook& input_hook;
  platform::ScreenCapture& screens;
  platform::ActiveWindow& active_window;
  platform::ProcessListMaker processes;
  platform::CommandRunner& commands;  // the desktop's `gdbus` tool, when no bus is kept
  platform::ImageDecoder& images;     // the image the desktop writes
  record::BlockSink& sink;
  // The kept session-bus connection the desktop's idle time is asked over; when null, the
  // desktop's `gdbus` tool is run through `commands`.
  platform::DesktopBus* desktop_bus = nullptr;
  // The desktop's screenshot facility of the route the platform chose (Wayland: the portal,
  // GNOME Shell, or the one then the other); null: every monitor is read from the X server.
  platform::DesktopScreenshot* desktop_screenshot = nullptr;
  // The Wayland compositor's idle notice, asked before the bus; null when there is none.
  platform::CompositorIdle* compositor_idle = nullptr;
  // The kind of desktop, as the platform read it at start: on Wayland, activity comes from the
  // desktop's idle time and the window in front is not known.
  platform::DesktopKind desktop = platform::DesktopKind::X11;
};

class Engine {
 public:
  explicit Engine(Deps deps);
  // Stops and joins the threads.
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Starts (or restarts) a session whose blocks are queued in `queue_dir`; the arguments have
  // passed `check_begin_args`. The session already running in `queue_dir` goes on with its
  // unfinished block, taking over the new token, endpoint and settings. Another running session
  // is replaced without sealing: its unfinished block is discarded.
  void begin(const BeginArgs& args, const std::filesystem::path& queue_dir) EXCLUDES(capture_lock_);
  // Seals the last block as final and drops the session. Safe to call with no session.
  void end() EXCLUDES(seal_lock_, sys_lock_, capture_lock_);
  // base_elapsed + seconds since start (the boot-time clock: a sleep counts, and is deducted as
  // away time instead; a wall clock set forward or back does not) − away seconds, floored at 0;
  // none with no session.
  std::optional<int64_t> live_elapsed_secs() EXCLUDES(capture_lock_);
  // Gives away time back: lowers the away seconds by `secs` (> 0), never below 0.
  void keep_away_time(int64_t secs) { away_.give_back(secs); }
  // The running session: its id, and the token and endpoint its blocks go to.
  struct Running {
    std::string session_id;
    record::ServiceAuth auth;
  };
  std::optional<Running> running() EXCLUDES(capture_lock_);
  // The screenshots of the block being recorded, as (capture time in ms, monitor index).
  std::set<std::pair<int64_t, uint32_t>> pending_shot_keys() EXCLUDES(capture_lock_);

  // The once-a-second sampling step: elapsed time for the page, sleep detection,
  // idleness and away spans, the application in front, due screenshots and the block end.
  // Ticker thread.
  void tick() EXCLUDES(seal_lock_, sys_lock_, capture_lock_);
  // The input hook's callback: one input event of the given kind, handled now. Constant work:
  // a short locked reading of the clock, atomic exchanges and a short locked insertion.
  void on_input(bool is_keyboard) EXCLUDES(capture_lock_);
  // Ends an away span when input comes back at `now` after the last input at `prev_input`
  // (seconds on the session's timeline): when the idle event was sent, deducts the span (never a
  // second twice) and emits "kelv:idle-ended".
  void close_away_span(int64_t prev_input, int64_t now);
  // Seals the current block of the running session and hands it to the sink. `final` marks the
  // last block of a session. A non-final seal does nothing once the session is no longer active
  // (its last block belongs to `end`).
  void finalize_block(bool final) EXCLUDES(seal_lock_, sys_lock_, capture_lock_);
  // The screenshot step for the offsets that came due in this tick (already marked fired).
  void take_screenshots(const std::vector<int64_t>& due_offsets) EXCLUDES(capture_lock_);
  // The input listener's loop for `attempts` runs of the hook (negative: until stopped), with a
  // growing delay after each run.
  void run_input_listener(int attempts);

  // Starts the input listener and ticker threads (once).
  void start();
  // Stops the threads (the input hook included) and joins them. Idempotent.
  void stop();

  // Whether a session is being tracked.
  bool active() const { return active_.load(); }
  // Whether the input hook works: false from its failure until it delivers input again.
  bool input_hook_ok() const { return input_hook_ok_.load(); }
  // The away seconds of the running session and the spans already deducted. Thread-safe.
  AwayLedger& away() { return away_; }

 private:
  // Tests steer and read the threads' state through it (tests/support/capture_probe.h).
  friend class EngineProbe;

  void emit(std::string_view name, const nlohmann::json& payload)
      EXCLUDES(sys_lock_, capture_lock_);
  std::string iso_of(int64_t unix_secs);
  // Now on the running session's timeline (Capture::timeline_ns); the wall clock when none runs.
  int64_t timeline_now_ns() EXCLUDES(capture_lock_);
  std::optional<std::string> scan_for_jiggler() EXCLUDES(sys_lock_, capture_lock_);
  void run_hook_once();
  // Every monitor the X server lists that can be read, as (list index, WebP bytes); at least
  // one, else the error.
  [[nodiscard]] std::expected<std::vector<std::pair<uint32_t, std::string>>, Error> capture_x11();
  // The desktop's image of the whole screen as monitor 0, or the error.
  [[nodiscard]] std::expected<std::vector<std::pair<uint32_t, std::string>>, Error> capture_desktop(
      platform::DesktopScreenshot& desktop);
  // On a Wayland session: the desktop's idle time, asked afresh each tick, marks the second in
  // which it was last reset as active. Gives the interface that answered.
  os_idle::Source wayland_activity(int64_t now);
  // Tells the page when the source of activity changes.
  void announce_activity_source(os_idle::Source source);
  std::string usage_key();

  Deps deps_;

  // ---- State shared by the threads ----
  util::Mutex capture_lock_;
  std::optional<Capture> capture_ GUARDED_BY(capture_lock_);  // `CAPTURE`
  std::atomic<bool> active_{false};                           // `ACTIVE`
  // Seconds on the session's timeline (Capture::timeline_ns), as are the away ledger's: the
  // last input, and the previous tick (`LAST_TICK_WALL`).
  std::atomic<int64_t> last_input_{0};
  std::atomic<int64_t> last_tick_{0};
  AwayLedger away_;
  std::atomic<bool> idle_notified_{false};
  std::atomic<bool> hook_seen_input_{false};
  std::atomic<bool> input_hook_ok_{true};
  std::atomic<bool> shots_ok_{true};

  os_idle::IdleProbe idle_probe_;
  // The activity source the page was last told of (an os_idle::Source; Unknown stands for the input
  // hook).
  std::atomic<int> activity_source_{static_cast<int>(os_idle::Source::Unknown)};
  int64_t last_sample_ms_ = 0;  // ticker thread only: timeline time of the last Wayland sample
  // Serialises sealing (from the ticker and from `end`), so a block's chain position is read
  // and used by one seal at a time.
  util::Mutex seal_lock_ ACQUIRED_BEFORE(sys_lock_);
  util::Mutex sys_lock_ ACQUIRED_BEFORE(capture_lock_);
  // `SYS`, made on first use.
  std::unique_ptr<platform::ProcessList> sys_ GUARDED_BY(sys_lock_);
  std::string last_hook_reason_;  // listener thread only
  platform::StopSignal stop_;
  std::once_flag started_;
  std::thread listener_;
  std::thread ticker_;
};

}  // namespace kelv::capture
