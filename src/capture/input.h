// The input monitor's rules: the capture engine's listener thread runs the platform's global
// input hook for the life of the engine, retries it with a growing delay when it fails, and
// reduces every event to its kind and second (capture::Engine::on_input). Pure; thread-safe.
#pragma once
#include <chrono>

namespace kelv::capture {

// The retry delay after `failures` failed runs of the hook (1 = the first): 1, 2, 4 ... 60 s.
std::chrono::seconds listener_retry_delay(int failures);

}  // namespace kelv::capture
