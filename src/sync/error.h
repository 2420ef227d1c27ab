// One error type for every sync outcome, disk faults included, and the one place it becomes the
// text the member sees: the sync state's `lastError` and the notices. Nothing reads a kind back
// from a text. Pure; thread-safe.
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
    disk,         // a queue file could not be written; `detail` is the system's error text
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
// "screenshot upload failed", "app-usage sync failed", "url-usage sync failed",
// "disk: <cause>", "cancelled".
[[nodiscard]] std::string error_text(const SyncError& e);

// The kind's name in the sync state ("disk", "network", "server", …): what the page and the shell
// tell apart, so neither reads a kind back from the text above.
[[nodiscard]] const char* kind_name(SyncError::Kind kind);

// The cause inside the text above as the member reads it, where the kind has one: the disk's
// ("no space left on device") or the transport's; empty otherwise.
[[nodiscard]] std::string error_cause(const SyncError& e);

// The cause of a disk fault as the member reads it: the system's text in lower case ("no space
// left on device").
[[nodiscard]] std::string disk_cause(const SyncError& e);

}  // namespace kelv::sync
