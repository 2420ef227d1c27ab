// Test support: runs the real service executable on an ephemeral loopback port and talks to
// it over HTTP. Every wait has a deadline, so a broken service fails a test instead of
// hanging it.
#pragma once

#include <httplib.h>
#include <sys/types.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kelv::devservice::testing {

using nlohmann::json;

struct Reply {
  int status = 0;  // 0: no answer at all (transport error)
  std::string body;
  std::string content_type;
  httplib::Headers headers;
  json data() const;  // the body parsed as JSON; discarded value when it is not JSON
  std::string header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
  bool has_header(const std::string& name) const { return headers.count(name) > 0; }
};

class ServiceProcess {
 public:
  // Starts the service with `--port 0` and `args`; waits for its "listening on" line.
  explicit ServiceProcess(std::vector<std::string> args = {"--control"});
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Lines printed on standard output before the "listening on" line.
  const std::vector<std::string>& banner() const { return banner_; }

  Reply request(const std::string& method, const std::string& path,
                const std::optional<json>& body = std::nullopt, const std::string& token = "",
                const httplib::Headers& extra = {}) const;
  Reply get(const std::string& path, const std::string& token = "") const {
    return request("GET", path, std::nullopt, token);
  }
  Reply post(const std::string& path, const json& body, const std::string& token = "") const {
    return request("POST", path, body, token);
  }
  Reply raw(const std::string& method, const std::string& path, const std::string& body,
            const std::string& content_type, const std::string& token = "") const;

  // Creates a user through the control endpoint (needs --control); returns its token.
  struct User {
    std::string id, email, token, org_id;
  };
  User create_user(const std::string& email, const std::string& role = "member",
                   const std::string& password = "secret-pass",
                   const std::optional<std::string>& new_org = std::nullopt) const;
  // The first open project of the member's organisation, and its first task.
  std::pair<std::string, std::string> first_project(const std::string& token) const;
  void advance_clock(int64_t seconds) const;

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int port_ = 0;
  std::vector<std::string> banner_;
};

// Decodes the payload segment of a JWT.
json jwt_payload(const std::string& token);

// A block whose hash chains to `prev`, with the given figures.
json make_block(const std::string& session_id, uint32_t seq, const std::string& prev,
                const std::string& start, const std::string& end, double kb, double mouse,
                double activity, int64_t idle);

}  // namespace kelv::devservice::testing
