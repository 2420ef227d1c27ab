// The sync engine's entry points used by the commands and the shell.
#pragma once
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/app_handle.h"

namespace kelv::sync {
// Starts the background loop (once per process) with the handle it keeps in `APP`.
void spawn_sync_loop(platform::AppHandlePtr app);
// Hands the session token and endpoint to the loop; errors: "backend not allowed".
std::expected<void, std::string> set_sync_auth(const std::string& token,
                                               const std::string& backend);
// Cuts a running backoff short and runs a pass soon.
void wake();
// Number of queued blocks of the current account.
uint32_t queue_count();
// The newest local screenshots of the current account, as the page lists them.
nlohmann::json local_shots();
// Ends a running capture, then uploads the queue; answers the number of blocks still queued.
uint32_t flush_now(const std::string& token, const std::string& backend);
// flush_now, then announces "kelv:flush-progress"; for the asynchronous command.
uint32_t flush_now_with_progress(const std::string& token, const std::string& backend);
}  // namespace kelv::sync
