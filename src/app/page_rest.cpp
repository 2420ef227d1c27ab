#include "app/page_rest.h"

#include <cstdlib>
#include <utility>
#include <vector>

#include "kelv/config.h"
#include "platform/events.h"
#include "util/log.h"

namespace kelv::app::page_rest {
namespace {

using nlohmann::json;

// The service counts a session as abandoned after ten minutes without a sign of life; the page
// sends one every minute, and so does the core while the page rests.
constexpr guint kHeartbeatSecs = 60;
// The page checks for updates when it starts and then every six hours; a rest ends after that
// long so that the check is not missed.
constexpr guint kLongestRestSecs = 6 * 60 * 60;
// A page loaded again that never says it is ready (signed out, or it failed to load) still gets
// the held events after this long.
constexpr guint kRestoreWaitSecs = 30;
// The web process takes a moment to end and the view to let go of what it drew; what this process
// no longer needs is given back after that.
constexpr guint kReleaseAfterSecs = 5;
// A web process that keeps crashing is not started again more often than this.
constexpr gint64 kReloadGapUs = 10 * G_USEC_PER_SEC;

enum class State { awake, asking, resting, waking };

struct Rest {
  WebKitWebView* view = nullptr;
  Hooks hooks;
  guint after_secs = 60;
  State state = State::awake;
  bool seen = true;
  guint rest_timer = 0;
  guint heartbeat_timer = 0;
  guint longest_timer = 0;
  guint restore_timer = 0;
  guint release_timer = 0;
  // An event reached the page while it was being asked: its answer may no longer hold.
  bool disturbed = false;
  // Set from asking the web process to end until WebKit reports that it did.
  bool ending = false;
  bool shot_notice = false;
  // What the page wrote down of itself for the page loaded after the rest, handed back to that
  // page with `page_restored`. Held here, not in the page's storage: a write there may not have
  // left the ended process yet, and this one cannot outlive the application.
  json record;
  uint64_t held_shots = 0;
  std::optional<std::string> latest_sync;
  std::vector<std::pair<std::string, std::string>> held;
  bool page_heard_problem = false;
  // The page loaded again has been answered `page_restored`: what comes now follows the held
  // events.
  bool answered = false;
  gint64 last_reload_us = 0;
};
Rest r;

void clear_source(guint& id) {
  if (id) g_source_remove(id);
  id = 0;
}

// Runs `step` once after `secs`, with the timer's id in `slot` until then; the slot is cleared
// before the step runs, so the step may set it again and `clear_source` never meets a used id.
void once_after(guint& slot, guint secs, void (*step)()) {
  struct Timer {
    guint* slot;
    void (*step)();
  };
  slot = g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, secs,
      [](gpointer data) -> gboolean {
        const auto* t = static_cast<const Timer*>(data);
        *t->slot = 0;
        t->step();
        return G_SOURCE_REMOVE;
      },
      new Timer{&slot, step}, [](gpointer data) { delete static_cast<Timer*>(data); });
}

void ask();
void wake();
void release_held();

void arm_rest_timer() {
  if (r.rest_timer || r.seen || r.state != State::awake || !r.view) return;
  once_after(r.rest_timer, r.after_secs, [] {
    if (!r.seen && r.state == State::awake) ask();
  });
}

// The page could not rest after all: it stays as it is and is asked again later.
void back_to_awake() {
  r.state = State::awake;
  arm_rest_timer();
}

void start_rest(const std::string& session_id, bool shot_notice) {
  r.state = State::resting;
  r.shot_notice = shot_notice;
  r.held_shots = 0;
  r.held.clear();
  r.latest_sync.reset();
  r.ending = true;
  util::log_line("app",
                 "the window is out of sight: the page rests while " + session_id + " is tracked");
  webkit_web_view_terminate_web_process(r.view);
  // The page's last sign of life may be most of a minute old: the core's go on from now.
  if (r.hooks.heartbeat) r.hooks.heartbeat();
  r.heartbeat_timer = g_timeout_add_seconds(
      kHeartbeatSecs,
      [](gpointer) -> gboolean {
        if (r.hooks.heartbeat) r.hooks.heartbeat();
        return G_SOURCE_CONTINUE;
      },
      nullptr);
  once_after(r.release_timer, kReleaseAfterSecs, [] {
    if (r.state == State::resting && r.hooks.release_memory) r.hooks.release_memory();
  });
  once_after(r.longest_timer, kLongestRestSecs, [] {
    if (r.state == State::resting) wake();
  });
}

void on_answer(GObject* source, GAsyncResult* result, gpointer) {
  GError* err = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &err);
  std::string text;
  if (value && jsc_value_is_string(value)) {
    char* s = jsc_value_to_string(value);
    text = s ? s : "";
    g_free(s);
  }
  if (value) g_object_unref(value);
  g_clear_error(&err);
  if (r.state != State::asking) return;
  if (r.disturbed || r.seen || text.empty()) return back_to_awake();
  const json answer = json::parse(text, nullptr, false);
  const auto capturing = r.hooks.capture_session ? r.hooks.capture_session() : std::nullopt;
  // The page must name the session the core is capturing: otherwise one of them is about to
  // change it, and the page stays to see that through.
  if (!answer.is_object() || !answer.contains("sessionId") || !answer["sessionId"].is_string() ||
      !capturing || answer["sessionId"].get<std::string>() != *capturing)
    return back_to_awake();
  const bool notice = answer.value("shotNotice", false) == true;
  r.record = answer.value("record", json());
  start_rest(*capturing, notice);
}

void ask() {
  r.state = State::asking;
  r.disturbed = false;
  webkit_web_view_evaluate_javascript(r.view, "window.__kelvRest ? window.__kelvRest() : null", -1,
                                      nullptr, nullptr, nullptr, on_answer, nullptr);
}

void reload() {
  r.last_reload_us = g_get_monotonic_time();
  webkit_web_view_reload(r.view);
}

void wake() {
  if (r.state != State::resting) return;
  r.state = State::waking;
  r.answered = false;
  clear_source(r.heartbeat_timer);
  clear_source(r.longest_timer);
  clear_source(r.release_timer);
  util::log_line("app", "the page is loaded again");
  reload();
  once_after(r.restore_timer, kRestoreWaitSecs, [] {
    if (r.state == State::waking) release_held();
  });
}

void deliver(const std::string& name, const std::string& payload) {
  if (name == platform::events::kSyncState)
    r.page_heard_problem = sync_problem(json::parse(payload, nullptr, false));
  if (r.hooks.deliver) r.hooks.deliver(name, payload);
}

void release_held() {
  clear_source(r.restore_timer);
  util::log_line("app", "the page is back; " + std::to_string(r.held.size()) +
                            " held events follow" + (r.answered ? "" : " (it never asked)"));
  r.state = State::awake;
  r.answered = false;
  if (r.latest_sync)
    deliver(std::string(platform::events::kSyncState), *std::exchange(r.latest_sync, std::nullopt));
  for (auto& [name, payload] : std::exchange(r.held, {})) deliver(name, payload);
  arm_rest_timer();
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API && std::exchange(r.ending, false)) return;
  util::log_line("app", reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                            ? "the page's process went over its memory limit"
                            : "the page's process ended unexpectedly");
  if (r.state == State::resting) return;  // it is loaded again when it is needed
  // Whatever was asked of the ended page is moot; it starts afresh from what the core holds.
  if (r.state == State::asking) r.state = State::awake;
  const gint64 wait = r.last_reload_us + kReloadGapUs - g_get_monotonic_time();
  if (wait <= 0) return reload();
  g_timeout_add(
      static_cast<guint>(wait / 1000),
      [](gpointer) -> gboolean {
        if (r.state != State::resting) reload();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

}  // namespace

bool sync_problem(const json& payload) {
  if (!payload.is_object()) return false;
  const auto online = payload.find("online");
  const auto error = payload.find("lastError");
  if (online == payload.end() || !online->is_boolean() || online->get<bool>()) return false;
  if (error == payload.end() || !error->is_string()) return false;
  const auto& text = error->get_ref<const std::string&>();
  return !text.empty() && !text.starts_with("disk: ");
}

WhileResting while_resting(std::string_view name, const json& payload, bool page_heard_problem) {
  if (name == platform::events::kTick || name == platform::events::kChainResumed)
    return WhileResting::drop;
  if (name == platform::events::kShotCaptured) return WhileResting::count_shot;
  if (name == platform::events::kSyncState)
    return sync_problem(payload) == page_heard_problem ? WhileResting::keep_latest
                                                       : WhileResting::wake;
  return WhileResting::wake;
}

std::chrono::seconds rest_after_from(const char* value) {
  constexpr std::chrono::seconds fallback{60};
  if (!value || !*value) return fallback;
  char* end = nullptr;
  const long n = std::strtol(value, &end, 10);
  if (*end != '\0' || n < 1 || n > 3600) return fallback;
  return std::chrono::seconds(n);
}

void follow(WebKitWebView* view, Hooks hooks) {
  r.view = view;
  r.hooks = std::move(hooks);
  r.after_secs = static_cast<guint>(rest_after_from(std::getenv("KELV_PAGE_REST_SECS")).count());
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                     clear_source(r.rest_timer);
                     clear_source(r.heartbeat_timer);
                     clear_source(r.longest_timer);
                     clear_source(r.restore_timer);
                     clear_source(r.release_timer);
                     r.view = nullptr;
                   }),
                   nullptr);
  arm_rest_timer();
}

void window_seen(bool seen) {
  if (seen == r.seen) return;
  r.seen = seen;
  if (!seen) return arm_rest_timer();
  clear_source(r.rest_timer);
  if (r.state == State::asking) r.disturbed = true;
  if (r.state == State::resting) wake();
}

bool pass(const std::string& name, const std::string& payload_json) {
  switch (r.state) {
    case State::awake:
    case State::asking:
      if (r.state == State::asking && name != platform::events::kTick) r.disturbed = true;
      if (name == platform::events::kSyncState)
        r.page_heard_problem = sync_problem(json::parse(payload_json, nullptr, false));
      return true;
    case State::resting:
    case State::waking:
      break;
  }
  if (r.answered) {
    if (name != platform::events::kTick) r.held.emplace_back(name, payload_json);
    return false;
  }
  const json payload = json::parse(payload_json, nullptr, false);
  switch (while_resting(name, payload, r.page_heard_problem)) {
    case WhileResting::drop:
      return false;
    case WhileResting::count_shot:
      ++r.held_shots;
      if (r.shot_notice && r.hooks.notify) r.hooks.notify(config::kProductName, "Screenshot taken");
      return false;
    case WhileResting::keep_latest:
      // Behind a held event it keeps its place, so the page ends on the newest state.
      if (r.held.empty())
        r.latest_sync = payload_json;
      else
        r.held.emplace_back(name, payload_json);
      return false;
    case WhileResting::wake:
      r.held.emplace_back(name, payload_json);
      wake();
      return false;
  }
  return false;
}

json restored() {
  const auto capturing = r.hooks.capture_session ? r.hooks.capture_session() : std::nullopt;
  json answer = {{"sessionId", capturing ? json(*capturing) : json(nullptr)},
                 {"heldShots", r.held_shots},
                 {"record", r.state == State::waking ? std::exchange(r.record, json()) : json()}};
  if (r.state == State::waking) {
    r.held_shots = 0;
    r.answered = true;
  }
  return answer;
}

void ready() {
  if (r.state == State::waking) release_held();
}

bool resting() {
  return r.state == State::resting;
}

}  // namespace kelv::app::page_rest
