// Load generator for POST /sync/activity: each client signs in as its own member, starts a
// session and posts a chain of valid blocks over one kept-alive connection, as the core does
// when it flushes a queue. Prints requests per second. Loopback only; bounded in count.
//
//   kelvory-devservice-bench PORT CLIENTS REQUESTS_PER_CLIENT
//
// The service must know the members bench1@example.com … benchN@example.com with the password
// "bench-pass" (start it with --seed-user for each).
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "chain.h"
#include "crypto.h"
#include "timetext.h"

using namespace kelv::devservice;
using nlohmann::json;

namespace {

struct Client {
  httplib::Client http;
  std::string token, session;
  explicit Client(int port) : http("127.0.0.1", port) {
    http.set_keep_alive(true);
    http.set_tcp_nodelay(true);  // as libcurl does by default
    http.set_read_timeout(30);
  }
  httplib::Headers auth() const { return {{"Authorization", "Bearer " + token}}; }
};

bool prepare(Client& c, int index) {
  const json login = {{"email", "bench" + std::to_string(index) + "@example.com"},
                      {"password", "bench-pass"}};
  auto r = c.http.Post("/auth/login", login.dump(), "application/json");
  if (!r || r->status != 200) return false;
  c.token = json::parse(r->body)["token"];
  r = c.http.Get("/projects", c.auth());
  if (!r || r->status != 200) return false;
  const std::string project = json::parse(r->body)[0]["id"];
  c.session = uuid_v4();
  const json start = {{"id", c.session},
                      {"startedAt", "2025-01-01T00:00:00.000Z"},
                      {"projectId", project},
                      {"deviceId", "bench-" + std::to_string(index)}};
  r = c.http.Post("/sessions/start", c.auth(), start.dump(), "application/json");
  return r && r->status == 201;
}

// Builds the request bodies up front so that the timed loop measures the service only.
std::vector<std::string> bodies(const std::string& session, int n) {
  std::vector<std::string> out;
  std::string prev = "GENESIS";
  const int64_t t0 = *parse_time_ms("2025-01-01T00:00:00.000Z");
  for (int i = 0; i < n; ++i) {
    ChainFields f{session,
                  static_cast<uint32_t>(i),
                  format_time_ms(t0 + int64_t{i} * 600000),
                  format_time_ms(t0 + int64_t{i + 1} * 600000),
                  12.5,
                  30,
                  45.17,
                  329};
    const std::string hash = chain_hash(prev, f);
    const json block = {{"activityPct", f.activity_pct},
                        {"blockEnd", f.block_end},
                        {"blockStart", f.block_start},
                        {"clockSkewSeconds", 0},
                        {"creditedSeconds", 600},
                        {"hash", hash},
                        {"idleSeconds", f.idle_seconds},
                        {"keyboardPct", f.keyboard_pct},
                        {"mousePct", f.mouse_pct},
                        {"pauseDefinitionSecs", 3},
                        {"prevHash", prev},
                        {"sequenceNo", i},
                        {"suspendedSeconds", 0},
                        {"syntheticInputSecs", 0}};
    out.push_back(json{{"block", block}, {"sessionId", session}}.dump());
    prev = hash;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s PORT CLIENTS REQUESTS_PER_CLIENT\n", argv[0]);
    return 2;
  }
  crypto_init();
  const int port = std::stoi(argv[1]);
  const int clients = std::stoi(argv[2]);
  const int per_client = std::stoi(argv[3]);

  std::vector<std::unique_ptr<Client>> cs;
  std::vector<std::vector<std::string>> work;
  for (int i = 1; i <= clients; ++i) {
    cs.push_back(std::make_unique<Client>(port));
    if (!prepare(*cs.back(), i)) {
      std::fprintf(stderr, "could not prepare client %d\n", i);
      return 1;
    }
    work.push_back(bodies(cs.back()->session, per_client));
  }

  std::atomic<int> failures{0};
  const auto begin = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&, i] {
      Client& c = *cs[i];
      const auto headers = c.auth();
      for (const std::string& body : work[i]) {
        auto r = c.http.Post("/sync/activity", headers, body, "application/json");
        if (!r || r->status != 200) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  const int total = clients * per_client;
  std::printf("clients=%d requests=%d failures=%d seconds=%.3f rps=%.0f\n", clients, total,
              failures.load(), secs, total / secs);
  return failures.load() == 0 ? 0 : 1;
}
