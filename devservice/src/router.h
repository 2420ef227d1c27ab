// Registers routes on the HTTP server with the frame every route shares: the request log and
// scripted faults of the test controls, CORS for the page's origins, and the mapping of
// thrown errors to JSON error answers. Set up on the main thread before listening; handlers
// then run on the server's worker threads.
#pragma once

#include <httplib.h>

#include <functional>
#include <string>

#include "service.h"

namespace kelv::devservice {

using RouteFn = std::function<void(const httplib::Request&, httplib::Response&)>;

class Router {
 public:
  Router(httplib::Server& server, Service& svc);

  void get(const std::string& pattern, RouteFn fn);
  // Requests that change something must say `Content-Type: application/json`, body or not:
  // a web page can send other types (forms, plain text) from any site without a preflight,
  // and the test controls take no token.
  void post(const std::string& pattern, RouteFn fn);
  void put(const std::string& pattern, RouteFn fn);
  void patch(const std::string& pattern, RouteFn fn);
  void del(const std::string& pattern, RouteFn fn);
  // A PUT whose body is not JSON (the screenshot upload); the route checks its own type.
  void put_bytes(const std::string& pattern, RouteFn fn);

  // Adds the catch-all answers for unknown paths; call after every other route.
  void finish();

  Service& service() { return svc_; }

 private:
  httplib::Server::Handler wrap(RouteFn fn, bool json_only);

  httplib::Server& server_;
  Service& svc_;
};

bool is_control_path(const std::string& path);

// True when the Content-Type header names application/json (parameters such as a charset
// allowed, letter case ignored).
bool is_json_content_type(const std::string& header);

// Logs the request and plays a scripted fault that matches it, when the test controls are on.
// True when the fault answered (or dropped) the request and no handler may run.
bool intercept_for_tests(Service& svc, const httplib::Request& req, httplib::Response& res);

}  // namespace kelv::devservice
