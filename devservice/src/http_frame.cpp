#include "http_frame.h"

#include <algorithm>
#include <cctype>

namespace kelv::devservice {

void fail(int status, std::string code, const std::string& message) {
  throw HttpError(status, std::move(code), message);
}

void not_found(const std::string& what) {
  fail(404, "not_found", what + " not found.");
}

void send_json(httplib::Response& res, int status, const nlohmann::json& body) {
  res.status = status;
  // Stored texts came in as valid JSON, but a replaced byte beats a failed answer.
  res.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                  "application/json");
}

void send_error(httplib::Response& res, int status, std::string_view code,
                std::string_view message) {
  send_json(res, status, {{"error", message}, {"code", code}});
}

std::string media_type(const std::string& header) {
  std::string t = header.substr(0, header.find(';'));
  const auto first = t.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  t = t.substr(first, t.find_last_not_of(" \t") - first + 1);
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
  return t;
}

void send_no_content(httplib::Response& res) {
  res.status = 204;
  res.body.clear();
}

}  // namespace kelv::devservice
