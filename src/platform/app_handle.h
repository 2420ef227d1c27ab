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

namespace kelv::platform {

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Sends a named event with its payload to every listener of the page. Errors are swallowed.
  virtual void emit(std::string_view name, const nlohmann::json& payload) = 0;
  // The same for a payload whose members must reach the page in the order given. The default
  // goes through `emit`, which sorts them; a handle that serialises payloads overrides it.
  virtual void emit_ordered(std::string_view name, const nlohmann::ordered_json& payload) {
    emit(name, nlohmann::json::parse(
                   payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)));
  }
  // The application data directory (not created).
  virtual std::expected<std::filesystem::path, std::string> data_dir() const = 0;
};

using AppHandlePtr = std::shared_ptr<AppHandle>;

}  // namespace kelv::platform
