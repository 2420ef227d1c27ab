// The events the core sends to the page: one constant per name, and the catalogue of them all with
// the area that sends each. Engines and the shell emit through these constants, never through a
// text of their own, so a name cannot be misspelt at one site; the page keeps the same catalogue
// in ui/src/bridge/names.ts and a test compares the two. Constants only; thread-safe.
#pragma once
#include <array>
#include <optional>
#include <string_view>

namespace kelv::platform::events {

inline constexpr std::string_view kTick = "kelv:tick";
inline constexpr std::string_view kIdle = "kelv:idle";
inline constexpr std::string_view kIdleEnded = "kelv:idle-ended";
inline constexpr std::string_view kResumed = "kelv:resumed";
inline constexpr std::string_view kCaptureHealth = "kelv:capture-health";
inline constexpr std::string_view kShotCaptured = "kelv:shot-captured";
inline constexpr std::string_view kChainResumed = "kelv:chain-resumed";
inline constexpr std::string_view kSyncState = "kelv:sync-state";
inline constexpr std::string_view kFlushProgress = "kelv:flush-progress";
inline constexpr std::string_view kAppClosing = "app-closing";
inline constexpr std::string_view kTrayStart = "tray:start";
inline constexpr std::string_view kTrayStop = "tray:stop";
inline constexpr std::string_view kTrayNote = "tray:note";
inline constexpr std::string_view kTrayOpen = "tray:open";
inline constexpr std::string_view kTrayDashboard = "tray:dashboard";
inline constexpr std::string_view kTrayUpdates = "tray:updates";
inline constexpr std::string_view kTraySignout = "tray:signout";

// Who sends an event; the page groups its listeners by it.
enum class Source { capture, sync, shell, tray };

struct Event {
  std::string_view name;
  Source source;
};

inline constexpr std::array<Event, 17> kCatalogue = {{
    {kTick, Source::capture},
    {kIdle, Source::capture},
    {kIdleEnded, Source::capture},
    {kResumed, Source::capture},
    {kCaptureHealth, Source::capture},
    {kShotCaptured, Source::capture},
    {kChainResumed, Source::capture},
    {kSyncState, Source::sync},
    {kFlushProgress, Source::sync},
    {kAppClosing, Source::shell},
    {kTrayStart, Source::tray},
    {kTrayStop, Source::tray},
    {kTrayNote, Source::tray},
    {kTrayOpen, Source::tray},
    {kTrayDashboard, Source::tray},
    {kTrayUpdates, Source::tray},
    {kTraySignout, Source::tray},
}};

constexpr std::string_view source_name(Source s) {
  switch (s) {
    case Source::capture:
      return "capture";
    case Source::sync:
      return "sync";
    case Source::shell:
      return "shell";
    case Source::tray:
      return "tray";
  }
  return "";
}

// Letters, digits and "-", "/", ":", "_"; anything else is never emitted. The name reaches the
// page inside a script call, so this check stays even for names from the catalogue.
constexpr bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

static_assert([] {
  for (const Event& e : kCatalogue)
    if (!valid_event_name(e.name)) return false;
  return true;
}());

// The event a tray menu item sends ("tray:" and the item's identifier), when the catalogue has
// one.
constexpr std::optional<std::string_view> tray_event(std::string_view item) {
  for (const Event& e : kCatalogue)
    if (e.source == Source::tray && e.name.substr(e.name.find(':') + 1) == item) return e.name;
  return std::nullopt;
}

}  // namespace kelv::platform::events
