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
// Main thread only.
#pragma once
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace kelv::app::page_rest {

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

struct Hooks {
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

// Follows `view` of the main window. The time before a rest is read from KELV_PAGE_REST_SECS.
void follow(WebKitWebView* view, Hooks hooks);

// The window came into sight or went out of it.
void window_seen(bool seen);

// Whether event `name` goes to the page now; false when it is held, counted or dropped because
// the page rests or is being loaded again.
bool pass(const std::string& name, const std::string& payload_json);

// The answer to `page_restored`: `{sessionId, heldShots, record}`, the record being what the page
// handed over when it went to rest (null on any other load).
nlohmann::json restored();

// `page_ready`: the page has taken back what it held and listens; the held events are handed to
// it now. They wait for this rather than follow the answer above: the page takes its session back
// in a reaction to that answer, which may run only after an event evaluated in the same turn.
void ready();

// Whether the page rests now (its web process ended on purpose and not yet loaded again).
bool resting();

}  // namespace kelv::app::page_rest
