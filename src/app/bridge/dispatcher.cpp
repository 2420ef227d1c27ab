#include "app/bridge/dispatcher.h"

#include <algorithm>
#include <cctype>

#include "app/bridge/args.h"
#include "app/bridge/device_id.h"
#include "app/bridge/names.h"
#include "kelv/config.h"

namespace kelv::bridge {

using nlohmann::json;

namespace {
// Unwraps a decoded argument or answers its error and leaves the handler.
#define KELV_ARG(var, expr)                    \
  auto var##_r = (expr);                       \
  if (!var##_r) {                              \
    respond(std::unexpected(var##_r.error())); \
    return true;                               \
  }                                            \
  auto var = std::move(*var##_r)

Reply from_void(const std::expected<void, std::string>& r) {
  if (!r) return std::unexpected(r.error());
  return json(nullptr);
}
}  // namespace

bool url_openable(const std::string& url) {
  auto colon = url.find(':');
  if (colon == std::string::npos) return false;
  std::string scheme = url.substr(0, colon);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (scheme == "mailto") return colon + 1 < url.size();
  if (scheme != "http" && scheme != "https") return false;
  // A web address needs a host after "//".
  return url.compare(colon + 1, 2, "//") == 0 && url.size() > colon + 3;
}

Dispatcher::Dispatcher(ShellPort& shell, app::Core& core, platform::AppHandlePtr app, Executor pool)
    : shell_(shell), core_(core), app_(std::move(app)), pool_(std::move(pool)) {}

void Dispatcher::run_async(Responder respond, std::function<Reply()> job) {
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

void Dispatcher::dispatch(const std::string& cmd, const json& args, Responder respond) {
  if (dispatch_own(cmd, args, respond)) return;
  if (dispatch_shell(cmd, args, respond)) return;
  respond(std::unexpected("Command " + cmd + " not found"));
}

bool Dispatcher::dispatch_own(const std::string& cmd, const json& args, Responder& respond) {
  if (cmd == "begin_capture") {
    KELV_ARG(token, arg_string(args, cmd, "token"));
    KELV_ARG(backend, arg_string(args, cmd, "backend"));
    KELV_ARG(session_id, arg_string(args, cmd, "sessionId"));
    KELV_ARG(shots, arg_count(args, cmd, "screenshotsPerBlock"));
    KELV_ARG(blur, arg_bool(args, cmd, "blur"));
    KELV_ARG(idle, arg_int(args, cmd, "idleMinutes"));
    KELV_ARG(base, arg_opt_int(args, cmd, "baseElapsedSecs"));
    capture::BeginArgs a{{.backend = backend, .token = token}, session_id, shots, blur, idle, base};
    respond(from_void(core_.begin_capture(a)));
  } else if (cmd == "end_capture") {
    run_async(respond, [this] {
      core_.end_capture();
      return Reply(json(nullptr));
    });
  } else if (cmd == "get_elapsed") {
    respond(json(core_.capture().live_elapsed_secs().value_or(0)));
  } else if (cmd == "keep_away_time") {
    KELV_ARG(secs, arg_int(args, cmd, "secs"));
    core_.capture().keep_away_time(secs);
    respond(json(nullptr));
  } else if (cmd == "capture_health") {
    respond(json(core_.capture().input_hook_ok()));
  } else if (cmd == "local_shots") {
    respond(core_.local_shots());
  } else if (cmd == "queue_count") {
    respond(json(core_.sync().queue_count()));
  } else if (cmd == "flush_now") {
    KELV_ARG(token, arg_string(args, cmd, "token"));
    KELV_ARG(backend, arg_string(args, cmd, "backend"));
    respond(json(core_.flush_now({.backend = backend, .token = token})));
  } else if (cmd == "flush_now_async") {
    KELV_ARG(token, arg_string(args, cmd, "token"));
    KELV_ARG(backend, arg_string(args, cmd, "backend"));
    pool_([this, respond, token, backend] {
      uint32_t n = 0;
      try {
        n = core_.flush_now_with_progress({.backend = backend, .token = token});
      } catch (...) {
        n = 0;  // a failed worker answers 0
      }
      respond(json(n));
    });
  } else if (cmd == "set_sync_auth") {
    KELV_ARG(token, arg_string(args, cmd, "token"));
    KELV_ARG(backend, arg_string(args, cmd, "backend"));
    respond(from_void(core_.sync().set_sync_auth({.backend = backend, .token = token})));
  } else if (cmd == "get_device_id") {
    auto id = get_device_id(app_->data_dir());
    respond(id ? Reply(json(*id)) : Reply(std::unexpected(id.error())));
  } else if (cmd == "notify_os") {
    KELV_ARG(title, arg_string(args, cmd, "title"));
    KELV_ARG(body, arg_string(args, cmd, "body"));
    shell_.notify(title, body);
    respond(json(nullptr));
  } else if (cmd == "set_tracking_indicator") {
    KELV_ARG(active, arg_bool(args, cmd, "active"));
    shell_.set_tracking_indicator(active);
    respond(json(nullptr));
  } else if (cmd == "page_restored") {
    respond(shell_.page_restored());
  } else if (cmd == "page_ready") {
    shell_.page_ready();
    respond(json(nullptr));
  } else if (cmd == "cancel_close") {
    shell_.cancel_close();
    respond(json(nullptr));
  } else if (cmd == "get_start_at_login") {
    auto on = shell_.start_at_login();
    respond(on ? Reply(json(*on)) : Reply(std::unexpected(on.error())));
  } else if (cmd == "set_start_at_login") {
    KELV_ARG(enabled, arg_bool(args, cmd, "enabled"));
    respond(from_void(shell_.set_start_at_login(enabled)));
  } else {
    return false;
  }
  return true;
}

bool Dispatcher::dispatch_shell(const std::string& cmd, const json& args, Responder& respond) {
  const bool granted =
      std::find(kShellCommands.begin(), kShellCommands.end(), cmd) != kShellCommands.end();
  if (!granted) {
    const bool facility = std::any_of(kShellFacilities.begin(), kShellFacilities.end(),
                                      [&](std::string_view p) { return cmd.starts_with(p); });
    if (!facility) return false;
    respond(std::unexpected("Command " + cmd + " not allowed by ACL"));
    return true;
  }
  if (cmd == "window.show") {
    respond(from_void(shell_.window_show()));
  } else if (cmd == "window.unminimize") {
    respond(from_void(shell_.window_unminimize()));
  } else if (cmd == "window.set_focus") {
    respond(from_void(shell_.window_set_focus()));
  } else if (cmd == "window.set_size") {
    KELV_ARG(width, arg_int(args, cmd, "width"));
    KELV_ARG(height, arg_int(args, cmd, "height"));
    if (width < 1 || height < 1 || width > 16384 || height > 16384) {
      respond(std::unexpected(std::string("invalid window size")));
      return true;
    }
    respond(from_void(shell_.window_set_size(static_cast<int>(width), static_cast<int>(height))));
  } else if (cmd == "window.destroy") {
    respond(from_void(shell_.window_destroy()));
  } else if (cmd == "window.is_focused" || cmd == "window.is_visible") {
    auto r = cmd == "window.is_focused" ? shell_.window_is_focused() : shell_.window_is_visible();
    respond(r ? Reply(json(*r)) : Reply(std::unexpected(r.error())));
  } else if (cmd == "app.version") {
    respond(json(config::kVersion));
  } else if (cmd == "app.name") {
    respond(json(config::kProductName));
  } else if (cmd == "process.exit") {
    KELV_ARG(code, arg_opt_int(args, cmd, "code"));
    respond(json(nullptr));
    shell_.exit_process(static_cast<int>(code.value_or(0)));
  } else if (cmd == "process.restart") {
    respond(json(nullptr));
    shell_.restart_process();
  } else if (cmd == "opener.open") {
    KELV_ARG(url, arg_string(args, cmd, "url"));
    if (!url_openable(url)) {
      respond(std::unexpected(std::string("URL scheme not allowed")));
      return true;
    }
    respond(from_void(shell_.open_url(url)));
  } else if (cmd == "updater.check") {
    run_async(respond, [this] { return shell_.updater_check(); });
  } else if (cmd == "updater.download_and_install") {
    run_async(respond, [this] { return from_void(shell_.updater_download_and_install()); });
  } else if (cmd == "notification.permission") {
    respond(json("granted"));
  }
  return true;
}

}  // namespace kelv::bridge
