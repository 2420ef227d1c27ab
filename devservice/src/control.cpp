#include "control.h"

#include "crypto.h"
#include "json_input.h"
#include "timetext.h"

namespace kelv::devservice {
namespace {

// The log lives in memory for the whole run: bounded in entries and in body bytes, oldest
// entries going first.
constexpr size_t kMaxLogged = 20000;
constexpr size_t kMaxBody = 1 << 20;
constexpr size_t kMaxLogBytes = 256u << 20;

// Decides whether a logged body is shown as text or as base64. The answer is serialised with
// replacement of bad sequences anyway, so this only needs to tell text from binary data.
bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n = 0;
    if (c < 0x80) {
      n = 0;
    } else if ((c >> 5) == 0x6) {
      n = 1;
    } else if ((c >> 4) == 0xe) {
      n = 2;
    } else if ((c >> 3) == 0x1e) {
      n = 3;
    } else {
      return false;
    }
    if (i + n >= s.size() && n > 0) return false;
    for (size_t k = 1; k <= n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return false;
    }
    i += n + 1;
  }
  return true;
}

}  // namespace

bool path_matches(const std::string& pattern, const std::string& path) {
  // Iterative glob with backtracking to the last star.
  size_t p = 0, s = 0, star = std::string::npos, mark = 0;
  while (s < path.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = s;
    } else if (p < pattern.size() && pattern[p] == path[s]) {
      ++p;
      ++s;
    } else if (star != std::string::npos) {
      p = star + 1;
      s = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

void Control::add_fault(FaultRule rule) {
  std::lock_guard lock(mutex_);
  rules_.push_back(std::move(rule));
}

void Control::clear_faults() {
  std::lock_guard lock(mutex_);
  rules_.clear();
}

nlohmann::json Control::faults() const {
  std::lock_guard lock(mutex_);
  nlohmann::json out = nlohmann::json::array();
  for (const auto& r : rules_) {
    out.push_back({{"method", r.method},
                   {"path", r.pattern},
                   {"remaining", r.remaining},
                   {"status", r.status},
                   {"delayMs", r.delay_ms},
                   {"drop", r.drop}});
  }
  return out;
}

std::optional<FaultRule> Control::take_fault(const std::string& method, const std::string& path) {
  std::lock_guard lock(mutex_);
  for (auto it = rules_.begin(); it != rules_.end(); ++it) {
    const bool method_ok = it->method.empty() ? method != "OPTIONS" : it->method == method;
    if (!method_ok || !path_matches(it->pattern, path)) continue;
    FaultRule hit = *it;
    if (--it->remaining <= 0) rules_.erase(it);
    return hit;
  }
  return std::nullopt;
}

void Control::record(const httplib::Request& req, int64_t now_ms) {
  Logged entry;
  entry.at_ms = now_ms;
  entry.method = req.method;
  entry.path = req.path;
  const size_t q = req.target.find('?');
  entry.query = q == std::string::npos ? "" : req.target.substr(q + 1);
  for (const auto& [k, v] : req.headers) {
    // httplib adds these itself; they were not sent by the client.
    if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") {
      continue;
    }
    entry.headers.emplace_back(k, v);
  }
  entry.truncated = req.body.size() > kMaxBody;
  entry.body = req.body.substr(0, kMaxBody);
  std::lock_guard lock(mutex_);
  entry.seq = next_seq_++;
  log_bytes_ += entry.body.size();
  log_.push_back(std::move(entry));
  while (log_.size() > kMaxLogged || log_bytes_ > kMaxLogBytes) {
    log_bytes_ -= log_.front().body.size();
    log_.pop_front();
  }
}

nlohmann::json Control::requests(int64_t since) const {
  std::lock_guard lock(mutex_);
  nlohmann::json out = nlohmann::json::array();
  for (const auto& e : log_) {
    if (e.seq <= since) continue;
    nlohmann::json headers = nlohmann::json::object();
    for (const auto& [k, v] : e.headers) headers[k] = v;
    nlohmann::json item = {{"seq", e.seq},
                           {"receivedAt", format_time_ms(e.at_ms)},
                           {"method", e.method},
                           {"path", e.path},
                           {"query", e.query},
                           {"headers", headers},
                           {"bodySize", e.body.size()},
                           {"bodyTruncated", e.truncated}};
    if (valid_utf8(e.body)) {
      item["body"] = e.body;
      auto parsed = parse_limited(e.body);
      if (!parsed.is_discarded()) item["json"] = std::move(parsed);
    } else {
      item["bodyBase64"] = base64_encode(e.body);
    }
    out.push_back(std::move(item));
  }
  return out;
}

void Control::clear_requests() {
  std::lock_guard lock(mutex_);
  log_.clear();
  log_bytes_ = 0;
}

}  // namespace kelv::devservice
