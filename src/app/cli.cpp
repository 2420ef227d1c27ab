#include "app/cli.h"

#include <cstdio>
#include <vector>

#include "kelv/config.h"

namespace kelv::app::cli {

std::string version_text() {
  return std::string("kelvory ") + config::kVersion + "\n";
}

std::string help_text() {
  return std::string("Usage: kelvory [OPTION]...\n") + config::kDescription +
         ": records worked time for the Kelvory service.\n"
         "\n"
         "Options:\n"
         "  --hidden      start with the window hidden behind the tray icon (used when\n"
         "                starting at login); the tray icon or a second start shows it\n"
         "  --automation  let WebKitWebDriver drive the window (for tests)\n"
         "  --version     print the version and exit\n"
         "  -h, --help    print this help and exit\n"
         "\n"
         "A second start hands over to the running instance, whose window comes forward.\n"
         "\n"
         "Environment:\n"
         "  XDG_DATA_HOME         where all stored data lives: queue, screenshots, device id,\n"
         "                        the page's storage (default ~/.local/share)\n"
         "  XDG_CONFIG_HOME       where the start-at-login entry is written (default ~/.config)\n"
         "  XDG_CACHE_HOME        where the web engine keeps its caches, under kelvory/\n"
         "                        (default ~/.cache)\n"
         "  KELV_BLOCK_SECS       block length in seconds, 30 to 3600 (default 600)\n"
         "  KELV_PAGE_REST_SECS   seconds out of sight before the page may rest, 1 to 3600\n"
         "                        (default 60)\n"
         "  KELV_SCREENSHOT_ROUTE how screenshots are taken: x11, portal or gnome (default: the\n"
         "                        desktop portal, then GNOME Shell, on Wayland; x11 otherwise)\n"
         "  KELV_UPDATE_ENDPOINT  update manifest URL; honoured only on the loopback interface\n"
         "  KELV_UPDATE_PUBKEY    base64 minisign public key for that endpoint\n";
}

CommandLine parse(std::span<const std::string_view> args) {
  CommandLine cl;
  for (const std::string_view arg : args) {
    if (arg == "--help" || arg == "-h") {
      // Help wins over everything else on the line, even an unknown option.
      CommandLine help;
      help.exit_status = 0;
      help.out = help_text();
      return help;
    }
  }
  for (const std::string_view arg : args) {
    if (arg == "--version") {
      cl.exit_status = 0;
      cl.out = version_text();
    } else if (arg == "--automation") {
      cl.automation = true;
    } else if (arg == kHiddenFlag) {
      cl.hidden = true;
    } else {
      CommandLine refused;
      refused.exit_status = 2;
      refused.err = "kelvory: unrecognised argument '" + std::string(arg) +
                    "'\nTry 'kelvory --help' for the list of options.\n";
      return refused;
    }
  }
  return cl;
}

CommandLine parse(int argc, const char* const* argv) {
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return parse(args);
}

std::vector<std::string> restart_arguments(int argc, const char* const* argv) {
  std::vector<std::string> out;
  for (int i = 0; i < argc; ++i)
    if (i == 0 || argv[i] != kHiddenFlag) out.emplace_back(argv[i]);
  return out;
}

int answer(const CommandLine& cl) {
  if (!cl.out.empty()) std::fputs(cl.out.c_str(), stdout);
  if (!cl.err.empty()) std::fputs(cl.err.c_str(), stderr);
  std::fflush(stdout);
  return cl.exit_status.value_or(0);
}

}  // namespace kelv::app::cli
