#include "router.h"

#include <chrono>
#include <iostream>
#include <thread>

#include "drop_connection.h"
#include "http_frame.h"

namespace kelv::devservice {

bool is_control_path(const std::string& path) {
  return path.rfind("/__control/", 0) == 0;
}

bool is_json_content_type(const std::string& header) {
  return media_type(header) == "application/json";
}

Router::Router(httplib::Server& server, Service& svc) : server_(server), svc_(svc) {}

bool intercept_for_tests(Service& svc, const httplib::Request& req, httplib::Response& res) {
  if (!svc.opts.control || is_control_path(req.path)) return false;
  svc.control.record(req, svc.clock.now_ms());
  const auto fault = svc.control.take_fault(req.method, req.path);
  if (!fault) return false;
  if (fault->delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(fault->delay_ms));
  if (fault->drop && drop_connection(req)) {
    res.status = 500;  // never reaches the client: its connection is gone
    return true;
  }
  if (fault->status <= 0) return false;
  if (fault->body.empty()) {
    send_error(res, fault->status, "injected", "Injected fault.");
  } else {
    res.status = fault->status;
    res.set_content(fault->body, fault->content_type);
  }
  return true;
}

httplib::Server::Handler Router::wrap(RouteFn fn, bool json_only) {
  // The handlers outlive the Router, so they capture the Service, never the Router.
  return [&svc = svc_, fn = std::move(fn), json_only](const httplib::Request& req,
                                                      httplib::Response& res) {
    if (intercept_for_tests(svc, req, res)) return;
    if (json_only && !is_json_content_type(req.get_header_value("Content-Type"))) {
      send_error(res, 415, "unsupported_media_type",
                 "Requests are sent as JSON, with Content-Type: application/json.");
      return;
    }
    try {
      fn(req, res);
    } catch (const HttpError& e) {
      send_error(res, e.status, e.code, e.what());
    } catch (const nlohmann::json::exception& e) {
      // Field readers check types first; this is a safety net for input we did not foresee.
      send_error(res, 400, "bad_request", "The request could not be read.");
    } catch (const std::exception& e) {
      // The upload path is itself a credential: it is not written out.
      const std::string where = req.path.rfind("/uploads/", 0) == 0 ? "/uploads/…" : req.path;
      std::cerr << "[devservice] " << req.method << " " << where << " failed: " << e.what()
                << std::endl;
      send_error(res, 500, "internal", "The service hit an internal error.");
    }
  };
}

void Router::get(const std::string& p, RouteFn fn) {
  server_.Get(p, wrap(std::move(fn), false));
}
void Router::post(const std::string& p, RouteFn fn) {
  server_.Post(p, wrap(std::move(fn), true));
}
void Router::put(const std::string& p, RouteFn fn) {
  server_.Put(p, wrap(std::move(fn), true));
}
void Router::patch(const std::string& p, RouteFn fn) {
  server_.Patch(p, wrap(std::move(fn), true));
}
void Router::del(const std::string& p, RouteFn fn) {
  server_.Delete(p, wrap(std::move(fn), true));
}
void Router::put_bytes(const std::string& p, RouteFn fn) {
  server_.Put(p, wrap(std::move(fn), false));
}

void Router::finish() {
  const RouteFn unknown = [](const httplib::Request&, httplib::Response&) {
    fail(404, "not_found", "No such endpoint.");
  };
  // An unknown path is unknown whatever its body says.
  server_.Get(".*", wrap(unknown, false));
  server_.Post(".*", wrap(unknown, false));
  server_.Put(".*", wrap(unknown, false));
  server_.Patch(".*", wrap(unknown, false));
  server_.Delete(".*", wrap(unknown, false));
}

}  // namespace kelv::devservice
