// The page's rest: while the window cannot be seen, the web process that draws the page is ended,
// and the page is loaded again when it is needed. That process and its page take most of the
// application's memory, for a window the member does not look at for hours while the capture
// and the sync loop, which live in the core, go on.
//
// Only the page knows whether it holds something that would be lost by a reload (a start under
// way, a question waiting for the member), so after the window has been out of sight for a while
// the core asks it (`window.__kelvRest()`); the page answers with the session it tracks and a
// record of what it needs to restore itself, or null. Then, while the page rests:
//   - the core tells the service every minute that the session is still tracked, as the page did;
//   - elapsed-time reports are dropped (the page reads the time when it is back), screenshots are
//     counted (and notified, when the member asked for that), and only the latest connection
//     state is kept, unless it turns into a problem or out of one, which the page tells the
//     member about;
//   - everything else (tray actions, away and sleep, the close question, capture faults) is held
//     and brings the page back, as does showing the window or a few hours of rest (the page
//     checks for updates when it starts).
// The page calls `page_restored` once it has loaded, takes back what it held, and calls
// `page_ready`; the held events then follow in the order they came. A web process that ends unasked
// (a crash) is replaced by loading the page again.
//
// The rest's timers run on the shell's main loop and read its clock; what it does to the web view
// goes through `PageView`, which the real view implements (page_view.h).
//
// Main thread only.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/main_loop.h"
#include "platform/clock.h"

namespace kelv::app {

namespace page_rest {

// What becomes of an event that comes while the page rests.
enum class WhileResting { drop, count_shot, keep_latest, wake };

// Whether a "kelv:sync-state" payload says the service cannot be reached (the page's connection
// notice). A disk fault is not one: the core gives its own notice for that.
bool sync_problem(const nlohmann::json& payload);

// The rule for event `name` with `payload`; `page_heard_problem` is whether the last connection
// state the page was given was a problem.
WhileResting while_resting(std::string_view name, const nlohmann::json& payload,
                           bool page_heard_problem);

// How long the window must be out of sight before the page is asked to rest: `value` in whole
// seconds (1..3600) when given and valid, else a minute.
std::chrono::seconds rest_after_from(const char* value);

}  // namespace page_rest

// What the rest does to the page's web view. Main thread only.
class PageView {
 public:
  virtual ~PageView() = default;
  // Ends the web process that draws the page; its end is reported as `PageEnd::asked`.
  virtual void end_process() = 0;
  // Loads the page again (in a new web process when it had none).
  virtual void reload() = 0;
  // Evaluates `script` in the page; `answer` gets the result when it is a string, else "".
  virtual void evaluate(const std::string& script, std::function<void(std::string)> answer) = 0;
};

// Why the page's web process ended.
enum class PageEnd { asked, over_memory_limit, unexpected };

struct PageRestHooks {
  // Runs off the main thread: tells the service the tracked session goes on.
  std::function<void()> heartbeat;
  // The session the core captures now, if any.
  std::function<std::optional<std::string>()> capture_session;
  // Shows a desktop notification.
  std::function<void(const std::string& title, const std::string& body)> notify;
  // Hands an event to the page now.
  std::function<void(const std::string& name, const std::string& payload_json)> deliver;
  // Gives back to the system what this process need not hold while the page rests.
  std::function<void()> release_memory;
};

class PageRest {
 public:
  // The service counts a session as abandoned after ten minutes without a sign of life; the page
  // sends one every minute, and so does the core while the page rests.
  static constexpr std::chrono::seconds kHeartbeat{60};
  // The page checks for updates when it starts and then every six hours; a rest ends after that
  // long so that the check is not missed.
  static constexpr std::chrono::seconds kLongestRest{6 * 60 * 60};
  // A page loaded again that never says it is ready (signed out, or it failed to load) still gets
  // the held events after this long.
  static constexpr std::chrono::seconds kRestoreWait{30};
  // The web process takes a moment to end and the view to let go of what it drew; what this
  // process no longer needs is given back after that.
  static constexpr std::chrono::seconds kReleaseAfter{5};
  // A web process that keeps crashing is not started again more often than this.
  static constexpr std::chrono::seconds kReloadGap{10};

  // The page is asked to rest once the window has been out of sight for `rest_after`.
  PageRest(MainLoop& loop, platform::Clock& clock, std::chrono::seconds rest_after,
           PageRestHooks hooks);
  PageRest(const PageRest&) = delete;
  PageRest& operator=(const PageRest&) = delete;

  // Follows `view` (which must stay until `view_gone`).
  void follow(PageView& view);
  // The view is gone: nothing more is done to it.
  void view_gone();
  // The page's web process ended.
  void process_ended(PageEnd why);

  // The window came into sight or went out of it.
  void window_seen(bool seen);

  // Whether event `name` goes to the page now; false when it is held, counted or dropped because
  // the page rests or is being loaded again.
  bool pass(const std::string& name, const std::string& payload_json);

  // The answer to `page_restored`: `{sessionId, heldShots, record}`, the record being what the
  // page handed over when it went to rest (null on any other load).
  nlohmann::json restored();

  // `page_ready`: the page has taken back what it held and listens; the held events are handed
  // to it now. They wait for this rather than follow the answer above: the page takes its session
  // back in a reaction to that answer, which may run only after an event evaluated in the same
  // turn.
  void ready();

  // Whether the page rests now (its web process ended on purpose and not yet loaded again).
  bool resting() const { return state_ == State::resting; }

 private:
  enum class State { awake, asking, resting, waking };

  void arm_rest_timer();
  void back_to_awake();
  void ask();
  void on_answer(const std::string& text);
  void start_rest(const std::string& session_id, bool shot_notice);
  void beat();
  void wake();
  void reload();
  void deliver(const std::string& name, const std::string& payload);
  void release_held();
  std::optional<std::string> capturing() const;

  MainLoop& loop_;
  platform::Clock& clock_;
  const std::chrono::seconds rest_after_;
  PageRestHooks hooks_;
  PageView* view_ = nullptr;
  State state_ = State::awake;
  bool seen_ = true;
  Timer rest_timer_;
  Timer heartbeat_timer_;
  Timer longest_timer_;
  Timer restore_timer_;
  Timer release_timer_;
  Timer reload_timer_;
  // An event reached the page while it was being asked: its answer may no longer hold.
  bool disturbed_ = false;
  // Set from asking the web process to end until it is reported ended.
  bool ending_ = false;
  bool shot_notice_ = false;
  // What the page wrote down of itself for the page loaded after the rest, handed back to that
  // page with `page_restored`. Held here, not in the page's storage: a write there may not have
  // left the ended process yet, and this one cannot outlive the application.
  nlohmann::json record_;
  uint64_t held_shots_ = 0;
  std::optional<std::string> latest_sync_;
  std::vector<std::pair<std::string, std::string>> held_;
  bool page_heard_problem_ = false;
  // The page loaded again has been answered `page_restored`: what comes now follows the held
  // events.
  bool answered_ = false;
  // When the page was last loaded again, on the monotonic clock; none before the first time.
  std::optional<uint64_t> last_reload_ns_;
};

}  // namespace kelv::app
