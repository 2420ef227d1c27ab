// Module `os_idle`: asks the desktop session how long it has been since the member last touched
// keyboard or pointer, on the session bus (GNOME's Mutter idle monitor, then the freedesktop
// screensaver): over the platform's kept bus connection when one is installed, else through the
// desktop's `gdbus` tool. Either costs a bus round trip, so answers are cached and extrapolated.
//
// Thread-safe. `CACHE` is held only while its entry is read or written, never while the bus is
// asked; called from the ticker thread in practice.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelv::os_idle {

struct Probe {
  bool ok = false;
  int64_t idle_ms = 0;  // meaningful only when ok
};

// The desktop's idle time, from the cache when its entry is younger than `max_age_secs` whole
// seconds (extrapolated: the member is assumed to have stayed idle since), else from a new probe.
// Failures are cached like successes.
Probe idle_millis_within(uint64_t max_age_secs);

// One call without arguments and the first number of its reply as `gdbus` prints it: over the
// installed desktop bus, or else one run of
// `gdbus call --session --dest <destination> --object-path <path> --method <method>`.
std::optional<uint64_t> call(const std::string& destination, const std::string& object_path,
                             const std::string& method);

// The first run of ASCII digits in `text` that is not glued to a letter (so "uint64" is skipped);
// none when there is none or it overflows 64 bits.
std::optional<uint64_t> parse_gdbus_number(std::string_view text);

// Test support: forgets the cached answer.
void reset_cache_for_tests();

}  // namespace kelv::os_idle
