#include "capture/input.h"

#include <chrono>
#include <thread>

namespace kelv::capture {
// Placeholder until the input hook lands.
void run_input_listener() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
}  // namespace kelv::capture
