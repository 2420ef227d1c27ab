// The application handle: what the engines need of the running application — event emission to
// the page and the application data directory. The shell implements it over GTK/WebKit; tests
// use a recorder. Copies are shared pointers. Implementations are thread-safe.
#pragma once
#include <expected>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/event_sink.h"

namespace kelv::platform {

class AppHandle : public EventSink {
 public:
  // The application data directory (not created).
  virtual std::expected<std::filesystem::path, std::string> data_dir() const = 0;
  // Shows a desktop notification from the core itself. Never fails towards the caller; a
  // handle without a desktop shows nothing.
  virtual void notify(const std::string& /*title*/, const std::string& /*body*/) {}
};

using AppHandlePtr = std::shared_ptr<AppHandle>;

}  // namespace kelv::platform
