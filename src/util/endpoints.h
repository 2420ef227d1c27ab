// The service origins this build may talk to. Thread-safe (no state).
#pragma once
#include <string>

namespace kelv::util {
// Whether `backend` is exactly one of the two allowed service origins.
bool backend_allowed(const std::string& backend);
}  // namespace kelv::util
