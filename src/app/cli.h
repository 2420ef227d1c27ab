// The program's command line: the flags a user or the desktop passes, and the answers to
// --version and --help, which are given without opening a window or a display connection.
#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelv::app::cli {

// The flag that starts the program with its window hidden behind the tray icon; the
// start-at-login entry passes it.
inline constexpr std::string_view kHiddenFlag = "--hidden";

struct CommandLine {
  // Lets WebKitWebDriver drive the window.
  bool automation = false;
  // Starts with the window hidden; the tray icon or a second launch brings it back.
  bool hidden = false;
  // Set when the program answers at once and ends with this status instead of starting.
  std::optional<int> exit_status;
  // What to print before ending: `out` to standard output, `err` to standard error.
  std::string out;
  std::string err;
};

// Reads the arguments after the program name.
CommandLine parse(std::span<const std::string_view> args);
CommandLine parse(int argc, const char* const* argv);

// The arguments a restart passes to the new program: this one's, less the hidden-window flag, so
// a restart the member asked for from the window (after an update) does not hide it again.
std::vector<std::string> restart_arguments(int argc, const char* const* argv);

// Prints the answer of a command line that ends the program and returns its exit status.
int answer(const CommandLine& cl);

std::string version_text();
std::string help_text();

}  // namespace kelv::app::cli
