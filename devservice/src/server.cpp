#include "server.h"

#include <algorithm>

#include "http_frame.h"
#include "router.h"
#include "routes.h"

namespace kelv::devservice {
namespace {

// Worker threads. A connection holds its thread while kept alive, and scripted delays hold
// one too, so the pool is larger than the library's default.
constexpr size_t kWorkers = 32;
// Screenshots are the largest bodies; anything much bigger is a mistake.
constexpr size_t kMaxPayload = 32 * 1024 * 1024;

bool origin_allowed(const Service& svc, const std::string& origin) {
  const auto& list = svc.opts.allowed_origins;
  return !origin.empty() && std::find(list.begin(), list.end(), origin) != list.end();
}

}  // namespace

void configure_server(httplib::Server& server, Service& svc) {
  server.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  server.set_payload_max_length(kMaxPayload);
  // The core and the page make many small requests in a row; let them reuse connections.
  server.set_keep_alive_max_count(1000);
  // Answers go out in more than one write; without this, delayed acknowledgements hold each
  // answer back by tens of milliseconds.
  server.set_tcp_nodelay(true);

  // Preflights never reach a route: the page's fetches with a bearer token or a JSON body
  // are preceded by one, for any path.
  server.set_pre_routing_handler([&svc](const httplib::Request& req, httplib::Response& res) {
    if (req.method != "OPTIONS") return httplib::Server::HandlerResponse::Unhandled;
    if (intercept_for_tests(svc, req, res)) return httplib::Server::HandlerResponse::Handled;
    const std::string origin = req.get_header_value("Origin");
    if (!origin_allowed(svc, origin)) {
      send_error(res, 403, "origin_not_allowed", "This origin may not call the service.");
      return httplib::Server::HandlerResponse::Handled;
    }
    res.status = 204;
    res.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
    res.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type");
    res.set_header("Access-Control-Max-Age", "600");
    return httplib::Server::HandlerResponse::Handled;
  });

  server.set_post_routing_handler([&svc](const httplib::Request& req, httplib::Response& res) {
    const std::string origin = req.get_header_value("Origin");
    if (origin_allowed(svc, origin) && !res.has_header("Access-Control-Allow-Origin")) {
      res.set_header("Access-Control-Allow-Origin", origin);
    }
    if (!res.has_header("Vary")) res.set_header("Vary", "Origin");
  });

  // Errors the library produces itself (a body too large, a malformed request line) get the
  // same JSON body as ours.
  server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty() || res.status < 400) return;
    const char* text = res.status == 413   ? "The request body is too large."
                       : res.status == 404 ? "No such endpoint."
                                           : "The request could not be handled.";
    send_error(res, res.status, "http_error", text);
  });

  Router router(server, svc);
  register_auth_routes(router);
  register_project_routes(router);
  register_session_routes(router);
  register_sync_routes(router);
  register_screenshot_routes(router);
  register_report_routes(router);
  register_update_routes(router);
  if (svc.opts.control) register_control_routes(router);
  router.finish();
}

}  // namespace kelv::devservice
