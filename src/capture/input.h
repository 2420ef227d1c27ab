// The input monitor: runs the platform's global input hook for the life of the process, retries
// it with a growing delay when it fails, and reduces every event to its kind and second.
// Listener thread only (run_input_listener, on_input inside the hook).
#pragma once
#include <chrono>

namespace kelv::capture {

// Never returns.
[[noreturn]] void run_input_listener();

// The listener's loop, for `attempts` runs of the hook (tests and benchmarks).
void run_input_listener_attempts(int attempts);

// The hook's callback: one input event of the given kind, handled now. Constant work: two atomic
// exchanges, one clock read and one short locked insertion; no allocation except the first event
// of a new second.
void on_input(bool is_keyboard);

// The retry delay after `failures` failed runs of the hook (1 = the first): 1, 2, 4 ... 60 s.
std::chrono::seconds listener_retry_delay(int failures);

}  // namespace kelv::capture
