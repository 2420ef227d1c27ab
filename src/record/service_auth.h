// Where tracked time goes and the member's right to send it there. One value rather than two
// strings, so that a call can never swap the endpoint and the token. Pure; thread-safe.
#pragma once
#include <string>

namespace kelv::record {

struct ServiceAuth {
  std::string backend;  // the service's origin, e.g. "https://api.example"; checked when set
  std::string token;    // the member's session token; never logged; empty when signed out
  bool operator==(const ServiceAuth&) const = default;
};

}  // namespace kelv::record
