// One error type for every sync outcome, and the one place it becomes the text the page shows
// as the sync state's `lastError`. Pure; thread-safe.
#pragma once
#include <string>

namespace kelv::sync {

struct SyncError {
  enum class Kind {
    http_client,  // no HTTP client could be made
    network,      // no answer; `detail` is the transport's cause
    server,       // an unexpected status; `status` and `detail` (its reason phrase)
    offline,      // a fresh block was not accepted
    screenshot,   // a screenshot could not be uploaded
    app_usage,    // the application usage was not taken
    url_usage,    // the web usage was not taken
    cancelled,    // the program is quitting: the request or flush was cut short; never recorded
  };
  Kind kind = Kind::network;
  int status = 0;
  std::string detail;
  bool operator==(const SyncError&) const = default;
};

// Whether an outcome was cut short because the program is quitting; it says nothing about the
// service and is not recorded.
inline bool is_cancelled(const SyncError& e) {
  return e.kind == SyncError::Kind::cancelled;
}

// "http client", "network: <cause>", "server: <status> <reason>", "offline",
// "screenshot upload failed", "app-usage sync failed", "url-usage sync failed", "cancelled".
std::string error_text(const SyncError& e);

}  // namespace kelv::sync
