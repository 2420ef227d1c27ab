#include "util/endpoints.h"

#include "kelv/config.h"

namespace kelv::util {
bool backend_allowed(const std::string& backend) {
  return backend == config::kProductionEndpoint || backend == config::kDevEndpoint;
}
}  // namespace kelv::util
