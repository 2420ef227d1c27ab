#include "http_frame.h"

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

void send_no_content(httplib::Response& res) {
  res.status = 204;
  res.body.clear();
}

}  // namespace kelv::devservice
