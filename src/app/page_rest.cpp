#include "app/page_rest.h"

#include <cstdlib>
#include <utility>

#include "kelv/config.h"
#include "platform/events.h"
#include "util/log.h"

namespace kelv::app {

using nlohmann::json;

namespace page_rest {

bool sync_problem(const json& payload) {
  if (!payload.is_object()) return false;
  const auto online = payload.find("online");
  const auto error = payload.find("lastError");
  if (online == payload.end() || !online->is_boolean() || online->get<bool>()) return false;
  if (error == payload.end() || !error->is_string()) return false;
  if (error->get_ref<const std::string&>().empty()) return false;
  const auto kind = payload.find("lastErrorKind");
  return kind == payload.end() || *kind != "disk";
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

}  // namespace page_rest

PageRest::PageRest(MainLoop& loop, platform::Clock& clock, std::chrono::seconds rest_after,
                   PageRestHooks hooks)
    : loop_(loop), clock_(clock), rest_after_(rest_after), hooks_(std::move(hooks)) {}

void PageRest::follow(PageView& view) {
  view_ = &view;
  arm_rest_timer();
}

void PageRest::view_gone() {
  rest_timer_.cancel();
  heartbeat_timer_.cancel();
  longest_timer_.cancel();
  restore_timer_.cancel();
  release_timer_.cancel();
  reload_timer_.cancel();
  view_ = nullptr;
}

std::optional<std::string> PageRest::capturing() const {
  return hooks_.capture_session ? hooks_.capture_session() : std::nullopt;
}

void PageRest::arm_rest_timer() {
  if (rest_timer_.pending() || seen_ || state_ != State::awake || !view_) return;
  rest_timer_ = loop_.timeout_after(rest_after_, [this] {
    if (!seen_ && state_ == State::awake) ask();
  });
}

// The page could not rest after all: it stays as it is and is asked again later.
void PageRest::back_to_awake() {
  state_ = State::awake;
  arm_rest_timer();
}

void PageRest::ask() {
  if (!view_) return;
  state_ = State::asking;
  disturbed_ = false;
  view_->evaluate("window.__kelvRest ? window.__kelvRest() : null",
                  [this](std::string text) { on_answer(text); });
}

void PageRest::on_answer(const std::string& text) {
  if (state_ != State::asking) return;
  if (disturbed_ || seen_ || text.empty() || !view_) return back_to_awake();
  const json answer = json::parse(text, nullptr, false);
  const auto session = capturing();
  // The page must name the session the core is capturing: otherwise one of them is about to
  // change it, and the page stays to see that through.
  if (!answer.is_object() || !answer.contains("sessionId") || !answer["sessionId"].is_string() ||
      !session || answer["sessionId"].get<std::string>() != *session)
    return back_to_awake();
  const bool notice = answer.value("shotNotice", false) == true;
  record_ = answer.value("record", json());
  start_rest(*session, notice);
}

void PageRest::start_rest(const std::string& session_id, bool shot_notice) {
  state_ = State::resting;
  shot_notice_ = shot_notice;
  held_shots_ = 0;
  held_.clear();
  latest_sync_.reset();
  ending_ = true;
  util::log_line("app",
                 "the window is out of sight: the page rests while " + session_id + " is tracked");
  view_->end_process();
  // The page's last sign of life may be most of a minute old: the core's go on from now.
  beat();
  release_timer_ = loop_.timeout_after(kReleaseAfter, [this] {
    if (state_ == State::resting && hooks_.release_memory) hooks_.release_memory();
  });
  longest_timer_ = loop_.timeout_after(kLongestRest, [this] {
    if (state_ == State::resting) wake();
  });
}

void PageRest::beat() {
  if (hooks_.heartbeat) hooks_.heartbeat();
  heartbeat_timer_ = loop_.timeout_after(kHeartbeat, [this] { beat(); });
}

void PageRest::reload() {
  last_reload_ns_ = clock_.monotonic_nanos();
  if (view_) view_->reload();
}

void PageRest::wake() {
  if (state_ != State::resting) return;
  state_ = State::waking;
  answered_ = false;
  heartbeat_timer_.cancel();
  longest_timer_.cancel();
  release_timer_.cancel();
  util::log_line("app", "the page is loaded again");
  reload();
  restore_timer_ = loop_.timeout_after(kRestoreWait, [this] {
    if (state_ == State::waking) release_held();
  });
}

void PageRest::deliver(const std::string& name, const std::string& payload) {
  if (name == platform::events::kSyncState)
    page_heard_problem_ = page_rest::sync_problem(json::parse(payload, nullptr, false));
  if (hooks_.deliver) hooks_.deliver(name, payload);
}

void PageRest::release_held() {
  restore_timer_.cancel();
  util::log_line("app", "the page is back; " + std::to_string(held_.size()) +
                            " held events follow" + (answered_ ? "" : " (it never asked)"));
  state_ = State::awake;
  answered_ = false;
  if (latest_sync_)
    deliver(std::string(platform::events::kSyncState), *std::exchange(latest_sync_, std::nullopt));
  for (auto& [name, payload] : std::exchange(held_, {})) deliver(name, payload);
  arm_rest_timer();
}

void PageRest::process_ended(PageEnd why) {
  if (why == PageEnd::asked && std::exchange(ending_, false)) return;
  util::log_line("app", why == PageEnd::over_memory_limit
                            ? "the page's process went over its memory limit"
                            : "the page's process ended unexpectedly");
  if (state_ == State::resting) return;  // it is loaded again when it is needed
  // Whatever was asked of the ended page is moot; it starts afresh from what the core holds.
  if (state_ == State::asking) state_ = State::awake;
  const auto now = std::chrono::nanoseconds(clock_.monotonic_nanos());
  const auto since = last_reload_ns_ ? now - std::chrono::nanoseconds(*last_reload_ns_)
                                     : std::chrono::nanoseconds(kReloadGap);
  if (since >= kReloadGap) return reload();
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(kReloadGap - since);
  reload_timer_ = loop_.timeout_after(wait, [this] {
    if (state_ != State::resting) reload();
  });
}

void PageRest::window_seen(bool seen) {
  if (seen == seen_) return;
  seen_ = seen;
  if (!seen) return arm_rest_timer();
  rest_timer_.cancel();
  if (state_ == State::asking) disturbed_ = true;
  if (state_ == State::resting) wake();
}

bool PageRest::pass(const std::string& name, const std::string& payload_json) {
  switch (state_) {
    case State::awake:
    case State::asking:
      if (state_ == State::asking && name != platform::events::kTick) disturbed_ = true;
      if (name == platform::events::kSyncState)
        page_heard_problem_ = page_rest::sync_problem(json::parse(payload_json, nullptr, false));
      return true;
    case State::resting:
    case State::waking:
      break;
  }
  if (answered_) {
    if (name != platform::events::kTick) held_.emplace_back(name, payload_json);
    return false;
  }
  const json payload = json::parse(payload_json, nullptr, false);
  switch (page_rest::while_resting(name, payload, page_heard_problem_)) {
    case page_rest::WhileResting::drop:
      return false;
    case page_rest::WhileResting::count_shot:
      ++held_shots_;
      if (shot_notice_ && hooks_.notify) hooks_.notify(config::kProductName, "Screenshot taken");
      return false;
    case page_rest::WhileResting::keep_latest:
      // Behind a held event it keeps its place, so the page ends on the newest state.
      if (held_.empty())
        latest_sync_ = payload_json;
      else
        held_.emplace_back(name, payload_json);
      return false;
    case page_rest::WhileResting::wake:
      held_.emplace_back(name, payload_json);
      wake();
      return false;
  }
  return false;
}

json PageRest::restored() {
  const auto session = capturing();
  json answer = {{"sessionId", session ? json(*session) : json(nullptr)},
                 {"heldShots", held_shots_},
                 {"record", state_ == State::waking ? std::exchange(record_, json()) : json()}};
  if (state_ == State::waking) {
    held_shots_ = 0;
    answered_ = true;
  }
  return answer;
}

void PageRest::ready() {
  if (state_ == State::waking) release_held();
}

}  // namespace kelv::app
