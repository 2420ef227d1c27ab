// The command runner: exit statuses, captured output, discarded error output, a program that does
// not exist, and arguments passed as they are (never through a shell).
#include "platform/linux/command_runner.h"

#include <gtest/gtest.h>

namespace kelv::test {
namespace {

using platform::linux_impl::SpawnCommandRunner;

TEST(SpawnCommandRunner, Table) {
  struct Case {
    std::string program;
    std::vector<std::string> args;
    bool starts;
    int status;
    std::string out;
  };
  const Case cases[] = {
      {"printf", {"%s|%s", "a b", "$(echo no)"}, true, 0, "a b|$(echo no)"},
      {"sh", {"-c", "echo out; echo err >&2; exit 3"}, true, 3, "out\n"},
      {"sh", {"-c", "kill -TERM $$"}, true, 128 + 15, ""},
      {"sh", {"-c", "head -c 200000 /dev/zero"}, true, 0, std::string(200000, '\0')},
      {"kelv-no-such-program", {}, false, 0, ""},
  };
  SpawnCommandRunner runner;
  for (const auto& c : cases) {
    auto r = runner.run(c.program, c.args);
    ASSERT_EQ(r.has_value(), c.starts) << c.program;
    if (!r) continue;
    EXPECT_EQ(r->exit_status, c.status) << c.program;
    EXPECT_EQ(r->out, c.out) << c.program;
  }
}

TEST(SpawnCommandRunner, ChildReadsNothingFromOurStandardInput) {
  SpawnCommandRunner runner;
  auto r = runner.run("cat", {});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->exit_status, 0);
  EXPECT_EQ(r->out, "");
}

}  // namespace
}  // namespace kelv::test
