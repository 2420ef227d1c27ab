// Which of the core's events are worth handing to the page, and when.
//
// The capture engine reports the elapsed time every second. Handing a report to the page is far
// from free: the main loop wakes, and the web engine runs a script in the web process, which
// cost more than all the rest of the page's work while tracking (about 1.2 % of a core drawn in
// software, against 0.4 % for everything else). The page keeps its own clock, anchored on the
// core's figure and moved on once a second, so most reports tell it nothing new. A report goes to
// the page only when:
// - the window can be seen (the page reads the figure again whenever it is shown), and
// - it is the first since the window was shown, or the figure is more than a second from what
//   the page's clock, anchored on the last report it had, works out by now (an away span or a
//   sleep taken off, time given back, a new session), or a minute has passed since the last one.
// A figure of 0 anchors nothing in the page, so it never counts as the last report.
// Every other event is delivered as it comes.
// `follow_window` is main thread only; `wanted` is thread-safe.
#pragma once
#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace kelv::app::page_events {

// The rule for elapsed-time reports, on a clock the caller gives. Not thread-safe on its own.
class ElapsedReports {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kAtLeastEvery{60};

  // Whether a report of `secs` made at `now` goes to the page, the window being seen or not.
  bool pass(int64_t secs, Clock::time_point now, bool seen);

 private:
  struct Sent {
    int64_t secs;
    Clock::time_point at;
  };
  std::optional<Sent> last_;
};

// Follows whether `window` is on screen: mapped, not withdrawn and not minimised.
void follow_window(GtkWindow* window);

// Whether the event `name` with `payload` goes to the page now.
bool wanted(std::string_view name, const nlohmann::json& payload);

}  // namespace kelv::app::page_events
