// The command dispatcher: finds a command in the table (commands.h), decodes its arguments as the
// table says, and runs it — on the calling (main) thread, or on the worker pool for the
// asynchronous ones. Main thread only; responders of asynchronous commands are called from a
// worker, and the shell wraps them to hop back to the main thread.
#pragma once
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "app/bridge/commands.h"
#include "app/bridge/shell_port.h"
#include "app/core/core.h"
#include "platform/app_handle.h"

namespace kelv::bridge {

using Responder = std::function<void(Reply)>;
// Runs a job on the blocking-worker pool.
using Executor = std::function<void(std::function<void()>)>;

class Dispatcher {
 public:
  Dispatcher(ShellPort& shell, app::Core& core, platform::AppHandlePtr app, Executor pool);

  // Every invocation is answered exactly once through `respond`.
  void dispatch(const std::string& cmd, const nlohmann::json& args, Responder respond);

 private:
  // Runs `job` on the pool; whatever it throws is answered as an error, so the page's promise
  // is never left waiting.
  void run_async(Responder respond, Job job);

  platform::AppHandlePtr app_;
  Services services_;
  Executor pool_;
};

}  // namespace kelv::bridge
