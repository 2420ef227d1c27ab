// The self-updater of the shell: checks the update endpoint, downloads and verifies a signed
// package, installs it in place of the running executable (or the AppImage the user runs).
// Thread-safe: the bridge calls check and download_and_install from worker threads.
#pragma once
#include <expected>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "app/update/release.h"

namespace kelv::app::updater {

// Null when nothing newer is offered, else {"body", "date", "version"} (date null when the
// manifest has none). When this user may not replace the program (a system package), answers
// {"managed": true, "message": …} without asking the network.
[[nodiscard]] std::expected<nlohmann::json, std::string> check(const update::Settings& s);

// The application's updater: checks with the settings in effect and installs newer releases, one
// at a time. Thread-safe.
class Updater {
 public:
  // `check` with the settings in effect.
  [[nodiscard]] std::expected<nlohmann::json, std::string> check();
  // Installs the newer release; an error leaves the installed program as it was. A second call
  // while an install runs fails at once.
  [[nodiscard]] std::expected<void, std::string> download_and_install();
  [[nodiscard]] std::expected<void, std::string> download_and_install(const update::Settings& s);

 private:
  // The settings in effect; an endpoint from the environment that is refused is said once.
  update::Settings settings();

  // Held for the whole of an install; it guards no data, only the program file on disk.
  std::mutex mu_;
  std::once_flag warned_;
};

// The file to start on a restart and to replace on an install: the AppImage the user runs (only
// when this executable lies inside that image's $APPDIR), else this executable's path. Computed
// once, at the first call (the shell calls it at start, before any install could replace the file).
std::filesystem::path restart_target();

// The settings in effect: the build's endpoint and key, or, for development and tests, the
// environment's KELV_UPDATE_ENDPOINT with KELV_UPDATE_PUBKEY when that endpoint is on this
// machine's loopback interface (another endpoint is ignored). Exposed for tests.
update::Settings settings();

}  // namespace kelv::app::updater
