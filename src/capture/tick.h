// The rules of the once-a-second sampling step that capture::Engine::tick runs on the ticker
// thread. Pure; thread-safe.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace kelv::capture {

// The payload time text of a whole Unix second; `fallback_ns` (the current time) when the second
// cannot be written as a date.
std::string iso_of_second(int64_t unix_secs, int64_t fallback_ns);

}  // namespace kelv::capture
