// Time texts on the wire: RFC 3339 in UTC with exactly three fraction digits and "Z".
// Internally the service keeps times as whole milliseconds since the Unix epoch.
// Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelv::devservice {

// Parses "YYYY-MM-DDTHH:MM:SS[.f…][Z|±HH:MM]". Fractions beyond milliseconds are truncated.
// Anything else (including impossible dates such as February 30) gives nothing.
std::optional<int64_t> parse_time_ms(std::string_view text);

// Formats as "YYYY-MM-DDTHH:MM:SS.sssZ".
std::string format_time_ms(int64_t ms);

}  // namespace kelv::devservice
