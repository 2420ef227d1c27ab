// The reference tracking service (build/kelvory-devservice) on an ephemeral loopback port, with
// its test controls on, and a small client for its control endpoints. The engines keep using
// the development origin they accept (127.0.0.1:3099): `route_dev_origin()` sends those
// connections to this service instead. Every wait has a time limit.
#pragma once
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

#include "kelv/config.h"
#include "platform/linux/curl_http.h"
#include "support/child_process.h"
#include "support/dev_http.h"
#include "support/recording_app.h"

namespace kelv::test {

using nlohmann::json;

struct HttpReply {
  int status = 0;  // 0: no answer
  std::string body;
  json data() const { return json::parse(body, nullptr, false); }
};

// A loopback port nobody listens on (bound once, then released).
inline int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

inline const std::string& dev_origin() {
  static const std::string o = config::kDevEndpoint;
  return o;
}

class DevService {
 public:
  explicit DevService(std::filesystem::path db = {}) {
    if (db.empty()) db = dir_.path() / "service.db";
    db_ = db;
    child_.emplace(std::vector<std::string>{std::string(KELV_BUILD_DIR) + "/kelvory-devservice",
                                            "--port", "0", "--control", "--db", db_.string()});
    for (int i = 0; i < 50; ++i) {
      auto line = child_->read_line(std::chrono::seconds(20));
      if (!line) break;
      const std::string mark = "listening on http://127.0.0.1:";
      if (line->rfind(mark, 0) == 0) {
        port_ = std::stoi(line->substr(mark.size()));
        return;
      }
    }
    throw std::runtime_error("the reference service did not start");
  }

  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  const std::filesystem::path& db_path() const { return db_; }
  void route_dev_origin() const { route_dev_origin_to(port_); }

  HttpReply request(const std::string& method, const std::string& path,
                    const std::optional<json>& body = std::nullopt,
                    const std::string& token = "") const {
    auto client = platform::linux_impl::curl_http().make_client(std::chrono::seconds(30));
    if (!client) return {};
    platform::HttpRequest r;
    r.method = method;
    r.url = base() + path;
    if (!token.empty()) r.headers.push_back({"Authorization", "Bearer " + token});
    // The service takes changes only as JSON, with or without a body.
    if (method != "GET") r.headers.push_back({"Content-Type", "application/json"});
    if (body) r.body = body->dump();
    auto res = (*client)->send(r);
    if (!res) return {};
    return {res->status, res->body};
  }

  struct User {
    std::string id, token, project_id;
  };
  // A member of an organisation of their own, with its project "General".
  User create_user(const std::string& email) const {
    auto r = request("POST", "/__control/users",
                     json{{"email", email}, {"password", "secret-pass"}, {"newOrg", email}});
    if (r.status != 201) throw std::runtime_error("create user: " + r.body);
    User u{r.data()["id"], r.data()["token"], ""};
    auto p = request("GET", "/projects", std::nullopt, u.token);
    const json pj = p.data();
    const json& list = pj.is_array() ? pj : pj.value("projects", json::array());
    if (list.empty()) throw std::runtime_error("no project: " + p.body);
    u.project_id = list[0]["id"];
    return u;
  }
  // Registers a work session with the given id.
  void start_session(const User& u, const std::string& id, const std::string& started_at) const {
    auto r =
        request("POST", "/sessions/start",
                json{{"id", id}, {"startedAt", started_at}, {"projectId", u.project_id}}, u.token);
    if (r.status != 201 && r.status != 200) throw std::runtime_error("start session: " + r.body);
  }

  // Scripts a fault (see the service's control endpoints): path, method, count, status, body,
  // contentType, nonJson, delayMs, drop.
  void add_fault(const json& rule) const {
    auto r = request("POST", "/__control/faults", rule);
    if (r.status != 201) throw std::runtime_error("add fault: " + r.body);
  }
  void clear_faults() const { request("DELETE", "/__control/faults"); }
  void clear_requests() const { request("DELETE", "/__control/requests"); }
  // Received requests, oldest first, without the control requests.
  json requests() const {
    auto r = request("GET", "/__control/requests");
    json out = json::array();
    for (auto& q : r.data().value("requests", json::array()))
      if (q.value("path", "").rfind("/__control/", 0) != 0) out.push_back(q);
    return out;
  }
  // The received requests to one path ("POST /sync/activity"), bodies parsed.
  std::vector<json> bodies_of(const std::string& method, const std::string& path) const {
    std::vector<json> out;
    for (auto& q : requests())
      if (q.value("method", "") == method && q.value("path", "") == path)
        out.push_back(json::parse(q.value("body", ""), nullptr, false));
    return out;
  }

 private:
  TempDir dir_;
  std::filesystem::path db_;
  std::optional<Child> child_;
  int port_ = 0;
};

}  // namespace kelv::test
