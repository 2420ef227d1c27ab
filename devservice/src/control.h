// Test controls: scripted faults for the next requests to a path and a log of every request
// received. Only consulted when the service runs with --control. Thread-safe.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kelv::devservice {

struct FaultRule {
  std::string method;   // empty: any method except OPTIONS
  std::string pattern;  // path to match; "*" matches any run of characters
  int remaining = 1;    // requests still to hit
  int status = 0;       // 0: answer normally (after any delay)
  std::string body;     // answer body; a JSON error body when empty and status is set
  std::string content_type = "application/json";
  int delay_ms = 0;
  bool drop = false;  // close the connection without an answer
};

bool path_matches(const std::string& pattern, const std::string& path);

class Control {
 public:
  void add_fault(FaultRule rule);
  void clear_faults();
  nlohmann::json faults() const;
  // Takes one hit of the first rule that matches; the rule is gone once used up.
  std::optional<FaultRule> take_fault(const std::string& method, const std::string& path);

  void record(const httplib::Request& req, int64_t now_ms);
  // Requests with a sequence number above `since`, oldest first.
  nlohmann::json requests(int64_t since) const;
  void clear_requests();

 private:
  struct Logged {
    int64_t seq;
    int64_t at_ms;
    std::string method, path, query;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool truncated;
  };

  mutable std::mutex mutex_;
  std::vector<FaultRule> rules_;
  std::deque<Logged> log_;
  size_t log_bytes_ = 0;  // body bytes held by log_
  int64_t next_seq_ = 1;
};

}  // namespace kelv::devservice
