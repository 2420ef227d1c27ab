// The rules of the once-a-second sampling step that capture::Engine::tick runs on the ticker
// thread. Pure; thread-safe.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelv::capture {

// The payload time text of a whole Unix second; `fallback_ns` (the current time) when the second
// cannot be written as a date.
std::string iso_of_second(int64_t unix_secs, int64_t fallback_ns);

// The longest application name, in bytes, that the service takes with a block's usage. Any X
// client can set a title or class of 64 KiB; one name over the limit would have the service
// refuse the whole usage list of its block.
inline constexpr size_t kMaxUsageNameBytes = 512;

// The usage key of a window: its application name, else its title, without surrounding white
// space; invalid UTF-8 replaced, and cut to `kMaxUsageNameBytes` between two characters. Empty
// when both are blank.
std::string usage_key_of(std::string_view app_name, std::string_view title);

}  // namespace kelv::capture
