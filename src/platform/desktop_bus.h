// Calling a desktop service on the session bus (the desktop's idle time). The engine speaks to
// this interface only; the Linux part keeps one bus connection open for it.
#pragma once
#include <optional>
#include <string>

namespace kelv::platform {

class DesktopBus {
 public:
  virtual ~DesktopBus() = default;
  // Calls `method` (the interface name, a dot and the member name, as in
  // "org.freedesktop.ScreenSaver.GetSessionIdleTime") without arguments on `object_path` of
  // `destination` and gives the reply printed with its types, exactly as the desktop's `gdbus`
  // tool prints it ("(uint64 1234,)"), so that callers read both the same way; none when the bus,
  // the service or the method fails. Thread-safe.
  virtual std::optional<std::string> call(const std::string& destination,
                                          const std::string& object_path,
                                          const std::string& method) = 0;
};

}  // namespace kelv::platform
