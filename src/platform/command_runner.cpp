#include "platform/command_runner.h"

#include <atomic>

namespace kelv::platform {
namespace {
class NoCommandRunner final : public CommandRunner {
 public:
  std::expected<CommandOutput, std::string> run(const std::string&,
                                                const std::vector<std::string>&) override {
    return std::unexpected(std::string("no command runner on this platform"));
  }
};
NoCommandRunner g_none;
std::atomic<CommandRunner*> g_runner{&g_none};
}  // namespace

CommandRunner& command_runner() {
  return *g_runner.load(std::memory_order_acquire);
}
void set_command_runner(CommandRunner* r) {
  g_runner.store(r ? r : &g_none, std::memory_order_release);
}
}  // namespace kelv::platform
