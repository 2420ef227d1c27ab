// The command line: which flags start the program how, and what ends it at once.
#include "app/cli.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "kelv/config.h"

namespace kelv {
namespace {

using app::cli::parse;

TEST(CommandLine, FlagsAndEarlyAnswers) {
  const std::string version_line = std::string("kelvory ") + config::kVersion + "\n";
  const struct {
    std::vector<std::string_view> args;
    bool automation, hidden;
    std::optional<int> exit_status;
    std::string out_starts, err_has;
  } cases[] = {
      {{}, false, false, std::nullopt, "", ""},
      {{"--automation"}, true, false, std::nullopt, "", ""},
      {{"--hidden"}, false, true, std::nullopt, "", ""},
      {{"--hidden", "--automation"}, true, true, std::nullopt, "", ""},
      {{"--version"}, false, false, 0, version_line, ""},
      {{"--hidden", "--version"}, false, true, 0, version_line, ""},
      {{"--help"}, false, false, 0, "Usage: kelvory", ""},
      {{"-h"}, false, false, 0, "Usage: kelvory", ""},
      // Help is given even beside an option it does not know.
      {{"--bogus", "--help"}, false, false, 0, "Usage: kelvory", ""},
      {{"--bogus"}, false, false, 2, "", "unrecognised argument '--bogus'"},
      {{"--automation", "file.txt"}, false, false, 2, "", "unrecognised argument 'file.txt'"},
      {{"--Hidden"}, false, false, 2, "", "'--Hidden'"},
      {{"--hidden=1"}, false, false, 2, "", "'--hidden=1'"},
  };
  for (const auto& c : cases) {
    std::string line;
    for (auto a : c.args) line += std::string(a) + " ";
    const auto cl = parse(c.args);
    EXPECT_EQ(cl.exit_status, c.exit_status) << line;
    if (!c.exit_status) {
      EXPECT_EQ(cl.automation, c.automation) << line;
      EXPECT_EQ(cl.hidden, c.hidden) << line;
    }
    EXPECT_TRUE(cl.out.starts_with(c.out_starts)) << line << "→" << cl.out;
    if (c.err_has.empty()) {
      EXPECT_EQ(cl.err, "") << line;
    } else {
      EXPECT_NE(cl.err.find(c.err_has), std::string::npos) << line << "→" << cl.err;
    }
    if (c.out_starts.empty()) {
      EXPECT_EQ(cl.out, "") << line;
    }
  }
}

TEST(CommandLine, EveryOptionTheHelpNamesIsAccepted) {
  const std::string help = app::cli::help_text();
  std::vector<std::string> named;
  for (size_t at = help.find(" -"); at != std::string::npos; at = help.find(" -", at + 1)) {
    size_t end = at + 1;
    while (end < help.size() &&
           (std::isalnum(static_cast<unsigned char>(help[end])) || help[end] == '-'))
      ++end;
    named.push_back(help.substr(at + 1, end - at - 1));
  }
  ASSERT_FALSE(named.empty());
  for (const std::string& option : named) {
    const std::vector<std::string_view> args = {option};
    EXPECT_NE(parse(args).exit_status, 2) << option;
  }
  for (const char* variable :
       {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "KELV_BLOCK_SECS", "KELV_PAGE_REST_SECS",
        "KELV_SCREENSHOT_ROUTE", "KELV_UPDATE_ENDPOINT", "KELV_UPDATE_PUBKEY"})
    EXPECT_NE(help.find(variable), std::string::npos) << variable;
}

TEST(CommandLine, ARestartShowsTheWindowEvenAfterAHiddenStart) {
  const struct {
    std::vector<const char*> argv;
    std::vector<std::string> restart;
  } cases[] = {
      {{"/usr/bin/kelvory"}, {"/usr/bin/kelvory"}},
      {{"/usr/bin/kelvory", "--hidden"}, {"/usr/bin/kelvory"}},
      {{"/usr/bin/kelvory", "--automation", "--hidden"}, {"/usr/bin/kelvory", "--automation"}},
      // The program's own path is kept whatever it is called.
      {{"--hidden", "--automation"}, {"--hidden", "--automation"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(app::cli::restart_arguments(static_cast<int>(c.argv.size()), c.argv.data()),
              c.restart);
}

}  // namespace
}  // namespace kelv
