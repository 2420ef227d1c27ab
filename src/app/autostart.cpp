#include "app/autostart.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <system_error>

#include "app/cli.h"
#include "kelv/config.h"
#include "util/atomic_file.h"

namespace kelv::app::autostart {
namespace fs = std::filesystem;

namespace {

std::expected<fs::path, std::string> config_home() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg && fs::path(xdg).is_absolute())
    return fs::path(xdg);
  const char* home = std::getenv("HOME");
  std::string home_dir = home && *home ? home : "";
  if (home_dir.empty()) {
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) home_dir = pw->pw_dir;
  }
  if (home_dir.empty() || !fs::path(home_dir).is_absolute())
    return std::unexpected(std::string("home directory not found"));
  return fs::path(home_dir) / ".config";
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

}  // namespace

std::expected<fs::path, std::string> entry_path() {
  auto base = config_home();
  if (!base) return std::unexpected(base.error());
  return *base / "autostart" / (std::string(config::kIdentifier) + ".desktop");
}

std::string exec_argument(std::string_view arg) {
  // Field codes start with "%", so a literal one is doubled. Inside double quotes the four
  // characters the desktop-entry rules reserve there take a backslash before them, and the key
  // file's own string escaping then doubles every backslash: a quote becomes \\" and a
  // backslash four of them.
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$') {
      quoted += "\\\\";
      quoted += c;
    } else if (c == '\\') {
      quoted += "\\\\\\\\";
    } else if (c == '%') {
      quoted += "%%";
    } else {
      quoted += c;
    }
  }
  quoted += '"';
  return quoted;
}

// TryExec holds the path as it is, no command line: only the key file's string escaping applies,
// where a backslash stands for itself when doubled.
std::string try_exec_value(std::string_view path) {
  std::string out;
  for (char c : path) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string entry_text(const fs::path& program) {
  std::string exec = exec_argument(program.string());
  exec += ' ';
  exec += cli::kHiddenFlag;
  return std::string("[Desktop Entry]\n") +
         "Type=Application\n"
         "Name=" +
         config::kProductName + "\nComment=Starts " + config::kProductName +
         " in the tray at login\n"
         "Exec=" +
         exec +
         // Once the program is gone (its package removed), the desktop skips the entry instead of
         // failing to start it at every login.
         "\nTryExec=" + try_exec_value(program.string()) + "\nIcon=" + config::kIdentifier +
         "\n"
         "Terminal=false\n"
         "StartupNotify=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

bool is_enabled(const fs::path& entry) {
  auto text = util::read_file(entry);
  if (!text) return false;
  std::istringstream lines(*text);
  std::string line;
  bool in_main_group = false;
  while (std::getline(lines, line)) {
    const std::string_view l = trim(line);
    if (l.empty() || l.front() == '#') continue;
    if (l.front() == '[') {
      in_main_group = l == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group) continue;
    const auto eq = l.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = trim(l.substr(0, eq));
    const std::string_view value = trim(l.substr(eq + 1));
    if (key == "Hidden" && value == "true") return false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
  }
  return true;
}

std::expected<void, std::string> enable(const fs::path& entry, const fs::path& program) {
  if (program.empty() || !program.is_absolute())
    return std::unexpected(std::string("the program's own path is unknown"));
  // A line break would end the Exec line early; no sound program path holds control characters.
  for (unsigned char c : program.string())
    if (c < 0x20 || c == 0x7f)
      return std::unexpected("the program's path cannot be written to an autostart entry: " +
                             program.string());
  std::error_code ec;
  fs::create_directories(entry.parent_path(), ec);
  if (ec)
    return std::unexpected("could not create " + entry.parent_path().string() + ": " +
                           ec.message());
  auto written = util::write_file_atomic(entry, entry_text(program), 0644);
  if (!written)
    return std::unexpected("could not write " + entry.string() + ": " + written.error());
  return {};
}

std::expected<void, std::string> disable(const fs::path& entry) {
  std::error_code ec;
  fs::remove(entry, ec);
  if (ec) return std::unexpected("could not remove " + entry.string() + ": " + ec.message());
  return {};
}

std::expected<bool, std::string> query() {
  auto entry = entry_path();
  if (!entry) return std::unexpected(entry.error());
  return is_enabled(*entry);
}

std::expected<void, std::string> apply(bool enabled, const fs::path& program) {
  auto entry = entry_path();
  if (!entry) return std::unexpected(entry.error());
  return enabled ? enable(*entry, program) : disable(*entry);
}

}  // namespace kelv::app::autostart
