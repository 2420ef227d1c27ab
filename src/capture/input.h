// The global input listener: runs the platform input hook for the life of the process and feeds
// each event to the session. Listener thread only.
#pragma once

namespace kelv::capture {
// Never returns.
[[noreturn]] void run_input_listener();
}  // namespace kelv::capture
