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
};

using AppHandlePtr = std::shared_ptr<AppHandle>;

}  // namespace kelv::platform
