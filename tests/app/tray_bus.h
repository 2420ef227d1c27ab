// Shared by the tray and notification tests: a private session bus for the test process, and
// child processes (the bus stand-ins of kelv-bus-standin) whose output lines are collected.
// Waiting iterates the default main context, so D-Bus objects of the test process itself keep
// answering; every wait has a time limit.
#pragma once
#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdlib>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/test_bus.h"

extern char** environ;

namespace kelv::test {

// A child process with its standard output collected line by line on a reader thread.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
    std::vector<char*> av;
    for (auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
    av.push_back(nullptr);
    if (posix_spawnp(&pid_, av[0], &fa, nullptr, av.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    reader_ = std::thread([this, fd = fds[0]] {
      std::string partial;
      char buf[4096];
      for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        partial.append(buf, static_cast<size_t>(n));
        for (size_t nl; (nl = partial.find('\n')) != std::string::npos;) {
          std::lock_guard lock(mu_);
          lines_.push_back(partial.substr(0, nl));
          partial.erase(0, nl + 1);
        }
      }
      ::close(fd);
      std::lock_guard lock(mu_);
      eof_ = true;
    });
  }
  ~Child() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGTERM);
      wait_exit(std::chrono::seconds(5));
      if (!exited_) ::kill(pid_, SIGKILL), ::waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable()) reader_.join();
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }

  // The first line not seen before that satisfies `pred`, waiting at most `limit`.
  std::optional<std::string> wait_line(const std::function<bool(const std::string&)>& pred,
                                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      {
        std::lock_guard lock(mu_);
        for (; next_ < lines_.size(); ++next_)
          if (pred(lines_[next_])) return lines_[next_++];
        if (eof_) return std::nullopt;
      }
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      pump();
    }
  }
  std::optional<std::string> wait_line(const std::string& exact) {
    return wait_line([&](const std::string& l) { return l == exact; });
  }
  // Lines that arrived and were not consumed by wait_line yet.
  std::vector<std::string> unread() {
    std::lock_guard lock(mu_);
    return {lines_.begin() + static_cast<long>(next_), lines_.end()};
  }

  // The exit status, or none when the child did not end within `limit`.
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!exited_) {
      int st = 0;
      const pid_t r = ::waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        exited_ = true;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      pump();
    }
    return status_;
  }

  // Lets the test process's own main context run for a moment.
  static void pump() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = -1;
  std::thread reader_;
  std::mutex mu_;
  std::vector<std::string> lines_;  // guarded by mu_
  size_t next_ = 0;                 // guarded by mu_
  bool eof_ = false;                // guarded by mu_
};

// Runs a probe of kelv-bus-standin to its end (iterating the main context meanwhile, so that an
// object of this process can answer it) and answers its first output line.
inline std::optional<std::string> probe(const std::vector<std::string>& args) {
  std::vector<std::string> argv{std::string(KELV_BUILD_DIR) + "/kelv-bus-standin", "--timeout",
                                "20"};
  argv.insert(argv.end(), args.begin(), args.end());
  Child c(argv);
  auto line = c.wait_line([](const std::string&) { return true; });
  c.wait_exit(std::chrono::seconds(20));
  return line;
}

inline std::string standin_path() {
  return std::string(KELV_BUILD_DIR) + "/kelv-bus-standin";
}

// A dbus-daemon of this test process's own; DBUS_SESSION_BUS_ADDRESS points at it before anything
// connects, so stand-ins never meet another test's. Lives until the process ends.
inline const std::string& private_session_bus() {
  static const std::string address = [] {
    static Child daemon(
        {"dbus-daemon", "--config-file=" + test_bus_config(), "--nofork", "--print-address=1"});
    auto line =
        daemon.wait_line([](const std::string& l) { return l.find('=') != std::string::npos; });
    if (!line) {
      std::fprintf(stderr, "could not start a private dbus-daemon\n");
      std::abort();
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", line->c_str(), 1);
    // The daemon is stopped when the process ends; the shared connection must not take that
    // for a lost session and terminate the process.
    if (GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr))
      g_dbus_connection_set_exit_on_close(c, FALSE);
    // Connections that libraries open on their own may still raise SIGTERM when the daemon
    // goes at exit; by then the tests have finished, so the signal must not change the status.
    std::atexit([] { std::signal(SIGTERM, SIG_IGN); });
    return *line;
  }();
  return address;
}

}  // namespace kelv::test
