// The engines' HTTP in tests: libcurl, with connections for the development origin sent where the
// test's reference service listens (`route_dev_origin_to`), so the engines keep using the one
// origin they accept. One for the test program; thread-safe.
#pragma once
#include <string>

#include "kelv/config.h"
#include "platform/linux/curl_http.h"

namespace kelv::test {

inline platform::linux_impl::CurlHttp& dev_http() {
  static platform::linux_impl::CurlHttp http;
  return http;
}

// The development origin's "host:port".
inline std::string dev_host_port() {
  const std::string origin = config::kDevEndpoint;
  return origin.substr(origin.find("//") + 2);
}

// Sends the engines' connections for the development origin to `port` on loopback.
inline void route_dev_origin_to(int port) {
  dev_http().connect_instead(dev_host_port(), "127.0.0.1:" + std::to_string(port));
}

// Connections for the development origin go to it again.
inline void unroute_dev_origin() {
  dev_http().connect_instead("", "");
}

}  // namespace kelv::test
