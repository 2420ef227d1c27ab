#include "app/bridge/commands.h"

#include <algorithm>
#include <cctype>

#include "app/bridge/command_builder.h"
#include "app/bridge/device_id.h"
#include "kelv/config.h"

namespace kelv::bridge {
namespace {

using nlohmann::json;
using namespace build;

constexpr Origin kCore = Origin::core;
constexpr Origin kShell = Origin::shell;
constexpr Execution kCaller = Execution::caller;
constexpr Execution kWorker = Execution::worker;

// A window smaller than a pixel or larger than any screen is refused before the shell sees it.
constexpr Bounds kWindowSide{1, 16384, "invalid window size"};

Reply from_void(const std::expected<void, std::string>& r) {
  if (!r) return std::unexpected(r.error());
  return json(nullptr);
}

template <class T>
Reply from(const std::expected<T, std::string>& r) {
  if (!r) return std::unexpected(r.error());
  return json(*r);
}

std::vector<Command> make_table() {
  std::vector<Command> t;
  // The program's own commands.
  t.push_back(
      command("begin_capture", kCore, kCaller,
              args(text("token"), text("backend"), text("sessionId"), count("screenshotsPerBlock"),
                   flag("blur"), integer("idleMinutes"), optional_integer("baseElapsedSecs")),
              [](const Services& s, std::string token, std::string backend, std::string session_id,
                 uint32_t shots, bool blur, int64_t idle, std::optional<int64_t> base) {
                return from_void(s.core.begin_capture(
                    {{.backend = backend, .token = token}, session_id, shots, blur, idle, base}));
              }));
  t.push_back(command("end_capture", kCore, kWorker, args(), [](const Services& s) -> Reply {
    s.core.end_capture();
    return json(nullptr);
  }));
  t.push_back(command("get_elapsed", kCore, kCaller, args(), [](const Services& s) -> Reply {
    return json(s.core.capture().live_elapsed_secs().value_or(0));
  }));
  t.push_back(command("keep_away_time", kCore, kCaller, args(integer("secs")),
                      [](const Services& s, int64_t secs) -> Reply {
                        s.core.capture().keep_away_time(secs);
                        return json(nullptr);
                      }));
  t.push_back(command("capture_health", kCore, kCaller, args(), [](const Services& s) -> Reply {
    return json(s.core.capture().input_hook_ok());
  }));
  t.push_back(command("local_shots", kCore, kCaller, args(),
                      [](const Services& s) -> Reply { return s.core.local_shots(); }));
  t.push_back(command("queue_count", kCore, kCaller, args(), [](const Services& s) -> Reply {
    return json(s.core.sync().queue_count());
  }));
  t.push_back(command("flush_now", kCore, kCaller, args(text("token"), text("backend")),
                      [](const Services& s, std::string token, std::string backend) -> Reply {
                        return json(s.core.flush_now({.backend = backend, .token = token}));
                      }));
  t.push_back(command("flush_now_async", kCore, kWorker, args(text("token"), text("backend")),
                      [](const Services& s, std::string token, std::string backend) -> Reply {
                        uint32_t n = 0;
                        try {
                          n = s.core.flush_now_with_progress({.backend = backend, .token = token});
                        } catch (...) {
                          n = 0;  // a failed worker answers 0
                        }
                        return json(n);
                      }));
  t.push_back(command("set_sync_auth", kCore, kCaller, args(text("token"), text("backend")),
                      [](const Services& s, std::string token, std::string backend) {
                        return from_void(
                            s.core.sync().set_sync_auth({.backend = backend, .token = token}));
                      }));
  t.push_back(command("get_device_id", kCore, kCaller, args(),
                      [](const Services& s) { return from(get_device_id(s.app.data_dir())); }));
  t.push_back(command("notify_os", kCore, kCaller, args(text("title"), text("body")),
                      [](const Services& s, std::string title, std::string body) -> Reply {
                        s.shell.notify(title, body);
                        return json(nullptr);
                      }));
  t.push_back(command("set_tracking_indicator", kCore, kCaller, args(flag("active")),
                      [](const Services& s, bool active) -> Reply {
                        s.shell.set_tracking_indicator(active);
                        return json(nullptr);
                      }));
  t.push_back(command("cancel_close", kCore, kCaller, args(), [](const Services& s) -> Reply {
    s.shell.cancel_close();
    return json(nullptr);
  }));
  t.push_back(command("get_start_at_login", kCore, kCaller, args(),
                      [](const Services& s) { return from(s.shell.start_at_login()); }));
  t.push_back(command("set_start_at_login", kCore, kCaller, args(flag("enabled")),
                      [](const Services& s, bool enabled) {
                        return from_void(s.shell.set_start_at_login(enabled));
                      }));
  t.push_back(command("page_restored", kCore, kCaller, args(),
                      [](const Services& s) -> Reply { return s.shell.page_restored(); }));
  t.push_back(command("page_ready", kCore, kCaller, args(), [](const Services& s) -> Reply {
    s.shell.page_ready();
    return json(nullptr);
  }));

  // The shell's facilities the page is granted.
  t.push_back(command("window.show", kShell, kCaller, args(),
                      [](const Services& s) { return from_void(s.shell.window_show()); }));
  t.push_back(command("window.unminimize", kShell, kCaller, args(),
                      [](const Services& s) { return from_void(s.shell.window_unminimize()); }));
  t.push_back(command("window.set_focus", kShell, kCaller, args(),
                      [](const Services& s) { return from_void(s.shell.window_set_focus()); }));
  t.push_back(command("window.set_size", kShell, kCaller,
                      args(integer("width", kWindowSide), integer("height", kWindowSide)),
                      [](const Services& s, int64_t width, int64_t height) {
                        return from_void(s.shell.window_set_size(static_cast<int>(width),
                                                                 static_cast<int>(height)));
                      }));
  t.push_back(command("window.destroy", kShell, kCaller, args(),
                      [](const Services& s) { return from_void(s.shell.window_destroy()); }));
  t.push_back(command("window.is_focused", kShell, kCaller, args(),
                      [](const Services& s) { return from(s.shell.window_is_focused()); }));
  t.push_back(command("window.is_visible", kShell, kCaller, args(),
                      [](const Services& s) { return from(s.shell.window_is_visible()); }));
  t.push_back(command("app.version", kShell, kCaller, args(),
                      [](const Services&) -> Reply { return json(config::kVersion); }));
  t.push_back(command("app.name", kShell, kCaller, args(),
                      [](const Services&) -> Reply { return json(config::kProductName); }));
  // The shell stops its main loop only once this call has returned, so the answer is still sent.
  t.push_back(command("process.exit", kShell, kCaller, args(optional_integer("code")),
                      [](const Services& s, std::optional<int64_t> code) -> Reply {
                        s.shell.exit_process(static_cast<int>(code.value_or(0)));
                        return json(nullptr);
                      }));
  t.push_back(command("process.restart", kShell, kCaller, args(), [](const Services& s) -> Reply {
    s.shell.restart_process();
    return json(nullptr);
  }));
  t.push_back(command("opener.open", kShell, kCaller, args(text("url")),
                      [](const Services& s, std::string url) -> Reply {
                        if (!url_openable(url))
                          return std::unexpected(std::string("URL scheme not allowed"));
                        return from_void(s.shell.open_url(url));
                      }));
  t.push_back(command("updater.check", kShell, kWorker, args(),
                      [](const Services& s) { return s.shell.updater_check(); }));
  t.push_back(
      command("updater.download_and_install", kShell, kWorker, args(),
              [](const Services& s) { return from_void(s.shell.updater_download_and_install()); }));
  t.push_back(command("notification.permission", kShell, kCaller, args(),
                      [](const Services&) -> Reply { return json("granted"); }));
  return t;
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

std::span<const Command> commands() {
  static const std::vector<Command> table = make_table();
  return table;
}

const Command* find_command(std::string_view name) {
  for (const Command& c : commands())
    if (c.name == name) return &c;
  return nullptr;
}

}  // namespace kelv::bridge
