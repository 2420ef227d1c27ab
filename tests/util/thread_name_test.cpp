#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

#include "util/thread_name.h"

namespace kelv {
namespace {

// The name the system shows for the calling thread.
std::string shown_name() {
  std::ifstream comm("/proc/self/task/" + std::to_string(syscall(SYS_gettid)) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

TEST(ThreadName, TheSystemShowsTheNameCutTo15Bytes) {
  // A name over the system's limit is refused whole by the call underneath; it must be cut, not
  // left unset.
  struct Case {
    const char* given;
    const char* shown;
  } cases[] = {
      {"kelv-tick", "kelv-tick"},
      {"exactly-15-byte", "exactly-15-byte"},
      {"a-name-longer-than-the-limit", "a-name-longer-t"},
  };
  for (const auto& c : cases) {
    std::string shown;
    std::thread([&] {
      util::name_this_thread(c.given);
      shown = shown_name();
    }).join();
    EXPECT_EQ(shown, c.shown) << c.given;
  }
}

}  // namespace
}  // namespace kelv
