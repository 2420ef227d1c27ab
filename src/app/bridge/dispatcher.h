// The command dispatcher: matches a command name, decodes its arguments in order, and runs it —
// synchronously on the calling (main) thread, or on the worker pool for the asynchronous ones.
// Main thread only; responders of asynchronous commands are called from a worker, and the shell
// wraps them to hop back to the main thread.
#pragma once
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "app/bridge/shell_port.h"
#include "app/core/core.h"
#include "platform/app_handle.h"

namespace kelv::bridge {

using Reply = std::expected<nlohmann::json, std::string>;
using Responder = std::function<void(Reply)>;
// Runs a job on the blocking-worker pool.
using Executor = std::function<void(std::function<void()>)>;

class Dispatcher {
 public:
  Dispatcher(ShellPort& shell, app::Core& core, platform::AppHandlePtr app, Executor pool);

  // Every invocation is answered exactly once through `respond`.
  void dispatch(const std::string& cmd, const nlohmann::json& args, Responder respond);

 private:
  bool dispatch_own(const std::string& cmd, const nlohmann::json& args, Responder& respond);
  bool dispatch_shell(const std::string& cmd, const nlohmann::json& args, Responder& respond);
  // Runs `job` on the pool; whatever it throws is answered as an error, so the page's promise
  // is never left waiting.
  void run_async(Responder respond, std::function<Reply()> job);

  ShellPort& shell_;
  app::Core& core_;
  platform::AppHandlePtr app_;
  Executor pool_;
};

// Whether a URL may be handed to the default application: http, https and mailto only.
bool url_openable(const std::string& url);

}  // namespace kelv::bridge
