// Child processes for tests that need real desktop parts: an X server (Xvfb), a private session
// bus (dbus-daemon), and one-shot tools (xdotool, xrandr, dwebp). Every wait has a time limit.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/test_bus.h"

extern char** environ;

namespace kelv::test {

// The current environment with some variables replaced (or removed when the value is empty).
inline std::vector<std::string> environment_with(const std::map<std::string, std::string>& over) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    const std::string key = kv.substr(0, kv.find('='));
    if (!over.count(key)) env.push_back(kv);
  }
  for (const auto& [k, v] : over)
    if (!v.empty()) env.push_back(k + "=" + v);
  return env;
}

// A running child; killed and reaped when destroyed. `out_fd` in the child is a pipe whose
// other end the parent reads with read_line().
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
        int out_fd = 1) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, p[1], out_fd);
    if (out_fd != 1) posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    // KELV_TEST_CHILD_LOG names a file that collects every child's own log, for a replay.
    const char* child_log = std::getenv("KELV_TEST_CHILD_LOG");
    posix_spawn_file_actions_addopen(&fa, 2,
                                     child_log != nullptr && *child_log ? child_log : "/dev/null",
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    auto envs = environment_with(env);
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int rc = ::posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(p[1]);
    if (rc != 0) {
      ::close(p[0]);
      throw std::runtime_error("cannot start " + argv[0]);
    }
    out_ = p[0];
  }
  ~Child() {
    if (out_ >= 0) ::close(out_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      if (!wait_for_exit(std::chrono::seconds(5))) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // One line from the child's output pipe, waiting at most `limit`. A line that is not whole
  // when the time is up is kept for the next call, never dropped in part.
  std::optional<std::string> read_line(std::chrono::milliseconds limit) {
    std::string& line = partial_;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd pfd{out_, POLLIN, 0};
      if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
      char c;
      const ssize_t n = ::read(out_, &c, 1);
      if (n <= 0) return std::nullopt;
      if (c == '\n') return std::exchange(line, std::string());
      line += c;
    }
  }
  // Reaps the child when it has ended within `limit`; its exit status is then exit_status().
  bool wait_for_exit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      const pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        pid_ = -1;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  int exit_status() const { return status_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int status_ = -1;
  std::string partial_;  // the start of a line read before a time limit ran out
};

// Runs a tool to its end (at most 30 seconds) and gives its exit status and output.
struct ToolResult {
  int status = -1;
  std::string out;
};
inline ToolResult run_tool(const std::vector<std::string>& argv,
                           const std::map<std::string, std::string>& env = {}) {
  Child c(argv, env);
  ToolResult r;
  while (auto line = c.read_line(std::chrono::seconds(30))) r.out += *line + "\n";
  if (c.wait_for_exit(std::chrono::seconds(30))) r.status = c.exit_status();
  return r;
}

// An X server of its own (Xvfb) with one screen, the extensions the capture engine uses, and no
// reset when its last client leaves (monitors set with xrandr must survive between tools).
class Xvfb {
 public:
  Xvfb(int width = 1280, int height = 800)
      : child_({"Xvfb", "-displayfd", "3", "-noreset", "-nolisten", "tcp", "-screen", "0",
                std::to_string(width) + "x" + std::to_string(height) + "x24"},
               {}, 3) {
    auto n = child_.read_line(std::chrono::seconds(20));
    if (!n || n->empty()) throw std::runtime_error("Xvfb did not start");
    display_ = ":" + *n;
  }
  const std::string& display() const { return display_; }
  std::map<std::string, std::string> env() const { return {{"DISPLAY", display_}}; }
  ToolResult run(const std::vector<std::string>& argv) const { return run_tool(argv, env()); }

 private:
  Child child_;
  std::string display_;
};

// A session bus of its own; its address is given to tools through DBUS_SESSION_BUS_ADDRESS.
class PrivateBus {
 public:
  PrivateBus()
      : child_({"dbus-daemon", "--config-file=" + test_bus_config(), "--nofork", "--nopidfile",
                "--print-address=3"},
               {}, 3) {
    auto a = child_.read_line(std::chrono::seconds(20));
    if (!a || a->empty()) throw std::runtime_error("dbus-daemon did not start");
    address_ = *a;
  }
  const std::string& address() const { return address_; }

 private:
  Child child_;
  std::string address_;
};

// Sets an environment variable for the scope of a test, restoring the old value afterwards.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value)
      ::setenv(name_.c_str(), value, 1);
    else
      ::unsetenv(name_.c_str());
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_.c_str(), old_->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace kelv::test
