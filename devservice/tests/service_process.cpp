#include "service_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "chain.h"
#include "crypto.h"

extern char** environ;

namespace kelv::devservice::testing {
namespace {

constexpr auto kStartDeadline = std::chrono::seconds(20);

}  // namespace

json Reply::data() const {
  return json::parse(body, nullptr, false);
}

ServiceProcess::ServiceProcess(std::vector<std::string> args) {
  crypto_init();
  std::vector<std::string> full = {KELV_DEVSERVICE_EXE, "--port", "0"};
  full.insert(full.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : full) argv.push_back(a.data());
  argv.push_back(nullptr);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  out_fd_ = fds[0];
  if (rc != 0) throw std::runtime_error("cannot start the service");

  const auto deadline = std::chrono::steady_clock::now() + kStartDeadline;
  std::string pending;
  while (port_ == 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error("the service did not start in time");
    pollfd p{out_fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    const ssize_t n = read(out_fd_, buf, sizeof buf);
    if (n <= 0) throw std::runtime_error("the service exited before listening");
    pending.append(buf, static_cast<size_t>(n));
    size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      const std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      static const std::string kPrefix = "listening on http://127.0.0.1:";
      if (line.rfind(kPrefix, 0) == 0) {
        port_ = std::stoi(line.substr(kPrefix.size()));
        break;
      }
      banner_.push_back(line);
    }
  }
}

ServiceProcess::~ServiceProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // Give it a few seconds to stop on its own, then insist.
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  if (out_fd_ >= 0) close(out_fd_);
}

Reply ServiceProcess::raw(const std::string& method, const std::string& path,
                          const std::string& body, const std::string& content_type,
                          const std::string& token) const {
  httplib::Client cli("127.0.0.1", port_);
  cli.set_connection_timeout(10);
  cli.set_read_timeout(30);
  httplib::Headers headers;
  if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
  httplib::Result r{nullptr, httplib::Error::Unknown};
  if (method == "GET") {
    r = cli.Get(path, headers);
  } else if (method == "POST") {
    r = cli.Post(path, headers, body, content_type);
  } else if (method == "PUT") {
    r = cli.Put(path, headers, body, content_type);
  } else if (method == "PATCH") {
    r = cli.Patch(path, headers, body, content_type);
  } else if (method == "DELETE") {
    r = cli.Delete(path, headers, body, content_type);
  } else if (method == "OPTIONS") {
    r = cli.Options(path, headers);
  }
  Reply out;
  if (!r) return out;
  out.status = r->status;
  out.body = r->body;
  out.content_type = r->get_header_value("Content-Type");
  out.headers = r->headers;
  return out;
}

Reply ServiceProcess::request(const std::string& method, const std::string& path,
                              const std::optional<json>& body, const std::string& token,
                              const httplib::Headers& extra) const {
  if (!extra.empty()) {
    httplib::Client cli("127.0.0.1", port_);
    cli.set_connection_timeout(10);
    cli.set_read_timeout(30);
    httplib::Headers headers = extra;
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    auto r = method == "OPTIONS" ? cli.Options(path, headers) : cli.Get(path, headers);
    Reply out;
    if (!r) return out;
    out.status = r->status;
    out.body = r->body;
    out.headers = r->headers;
    return out;
  }
  return raw(method, path, body ? body->dump() : "", "application/json", token);
}

ServiceProcess::User ServiceProcess::create_user(const std::string& email, const std::string& role,
                                                 const std::string& password,
                                                 const std::optional<std::string>& new_org) const {
  json body = {{"email", email}, {"password", password}, {"role", role}};
  if (new_org) body["newOrg"] = *new_org;
  const Reply r = post("/__control/users", body);
  if (r.status != 201) throw std::runtime_error("creating a user failed: " + r.body);
  const json d = r.data();
  return {d["id"], d["email"], d["token"], d["orgId"]};
}

std::pair<std::string, std::string> ServiceProcess::first_project(const std::string& token) const {
  const json projects = get("/projects", token).data();
  for (const json& p : projects) {
    if (!p["archivedAt"].is_null()) continue;
    const std::string task = p["tasks"].empty() ? "" : p["tasks"][0]["id"].get<std::string>();
    return {p["id"], task};
  }
  throw std::runtime_error("no open project");
}

void ServiceProcess::advance_clock(int64_t seconds) const {
  const Reply r = post("/__control/clock", {{"advanceSeconds", seconds}});
  if (r.status != 200) throw std::runtime_error("moving the clock failed: " + r.body);
}

json jwt_payload(const std::string& token) {
  const size_t a = token.find('.');
  const size_t b = token.find('.', a + 1);
  const auto raw = base64url_decode(token.substr(a + 1, b - a - 1));
  return raw ? json::parse(*raw, nullptr, false) : json();
}

json make_block(const std::string& session_id, uint32_t seq, const std::string& prev,
                const std::string& start, const std::string& end, double kb, double mouse,
                double activity, int64_t idle) {
  const ChainFields f{session_id, seq, start, end, kb, mouse, activity, idle};
  return {{"activityPct", activity},  {"blockEnd", end},        {"blockStart", start},
          {"clockSkewSeconds", 0},    {"creditedSeconds", 600}, {"hash", chain_hash(prev, f)},
          {"idleSeconds", idle},      {"keyboardPct", kb},      {"mousePct", mouse},
          {"pauseDefinitionSecs", 3}, {"prevHash", prev},       {"sequenceNo", seq},
          {"suspendedSeconds", 0},    {"syntheticInputSecs", 0}};
}

}  // namespace kelv::devservice::testing
