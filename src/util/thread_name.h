// Names the calling thread as the system shows it (top -H, /proc/PID/task/TID/comm), so that the
// CPU each of the program's own threads takes can be told apart from the web engine's.
#pragma once
#include <string_view>

namespace kelv::util {

// The system keeps at most 15 bytes of a name; longer names are cut to that.
void name_this_thread(std::string_view name);

}  // namespace kelv::util
