#include "app/bridge/dispatcher.h"

#include <algorithm>

#include "app/bridge/names.h"

namespace kelv::bridge {

Dispatcher::Dispatcher(ShellPort& shell, app::Core& core, platform::AppHandlePtr app, Executor pool)
    : app_(std::move(app)), services_{shell, core, *app_}, pool_(std::move(pool)) {}

void Dispatcher::run_async(Responder respond, Job job) {
  pool_([respond = std::move(respond), job = std::move(job)] {
    Reply r;
    try {
      r = job();
    } catch (const std::exception& e) {
      r = std::unexpected(std::string("command failed: ") + e.what());
    } catch (...) {
      r = std::unexpected(std::string("command failed"));
    }
    respond(std::move(r));
  });
}

void Dispatcher::dispatch(const std::string& cmd, const nlohmann::json& args, Responder respond) {
  const Command* command = find_command(cmd);
  if (!command) {
    // A facility the shell has but does not grant the page is refused as not allowed.
    const bool facility = std::any_of(kShellFacilities.begin(), kShellFacilities.end(),
                                      [&](std::string_view p) { return cmd.starts_with(p); });
    respond(std::unexpected("Command " + cmd + (facility ? " not allowed by ACL" : " not found")));
    return;
  }
  auto job = command->prepare(services_, args);
  if (!job) return respond(std::unexpected(std::move(job.error())));
  if (command->execution == Execution::worker)
    return run_async(std::move(respond), std::move(*job));
  respond((*job)());
}

}  // namespace kelv::bridge
