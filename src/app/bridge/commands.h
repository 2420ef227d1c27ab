// The bridge's commands in one table: for each, its name, whose it is, where it runs, its
// arguments in decoding order (name, JSON type, required or not, the range an integer must fall
// in) and its handler. The dispatcher's argument checks follow from the table; the page keeps the
// same commands and arguments in ui/src/bridge/names.ts, and a test compares the two.
// The table is immutable after its first use and may be read from any thread.
#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/bridge/shell_port.h"
#include "app/core/core.h"
#include "platform/app_handle.h"

namespace kelv::bridge {

// A command's answer: a JSON value, or the error text that rejects the page's promise.
using Reply = std::expected<nlohmann::json, std::string>;

// The JSON an argument must be: a string, true or false, an integer in the signed 64-bit range
// (a number with a fraction is refused), or an integer from 0 to 4294967295.
enum class ArgType { string, boolean, integer, count };

// The range an integer argument must fall in, and the text a call outside it is refused with.
// Ranges are checked once every argument has decoded.
struct Bounds {
  int64_t min;
  int64_t max;
  std::string_view error;
};

struct ArgSpec {
  std::string_view name;
  ArgType type;
  // An argument that is not required may be absent or null; both mean none.
  bool required;
  std::optional<Bounds> bounds;
};

// The program's own commands, or the commands of the shell's facilities the page is granted.
enum class Origin { core, shell };

// Where the handler runs: on the thread that delivered the call (the main thread), or on the
// blocking-worker pool with the answer sent from there.
enum class Execution { caller, worker };

// What the handlers reach.
struct Services {
  ShellPort& shell;
  app::Core& core;
  platform::AppHandle& app;
};

// A call whose arguments decoded: the handler bound to its values.
using Job = std::function<Reply()>;

struct Command {
  std::string_view name;
  Origin origin;
  Execution execution;
  std::vector<ArgSpec> args;
  // Decodes `args` in table order, stopping at the first that fails, then checks the ranges.
  // The error is the whole text the page sees.
  std::function<std::expected<Job, std::string>(const Services&, const nlohmann::json& args)>
      prepare;
};

// Every command, the program's own first, in the order the page's map lists them.
std::span<const Command> commands();

// The command of that exact name, or null.
const Command* find_command(std::string_view name);

// Whether a URL may be handed to the default application: http, https and mailto only.
bool url_openable(const std::string& url);

}  // namespace kelv::bridge
