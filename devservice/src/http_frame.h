// The common frame of every answer: JSON bodies, `error`/`code` error bodies, 204 when nothing
// is returned, and the error type that handlers throw to end a request with a 4xx.
// Thread-safe (no state).
#pragma once

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kelv::devservice {

struct HttpError : std::runtime_error {
  HttpError(int s, std::string c, const std::string& message)
      : std::runtime_error(message), status(s), code(std::move(c)) {}
  int status;
  std::string code;
};

[[noreturn]] void fail(int status, std::string code, const std::string& message);
[[noreturn]] void not_found(const std::string& what);

void send_json(httplib::Response& res, int status, const nlohmann::json& body);
void send_error(httplib::Response& res, int status, std::string_view code,
                std::string_view message);
void send_no_content(httplib::Response& res);

// The media type of a Content-Type header value, lower-cased, without parameters or spaces.
std::string media_type(const std::string& header);

}  // namespace kelv::devservice
