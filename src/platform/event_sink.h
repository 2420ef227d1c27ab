// Where the engines' events go: a named event with a JSON payload for the page. The shell's sink
// posts to the main thread and evaluates it in the page; tests record events. Implementations
// are thread-safe and never throw.
#pragma once
#include <nlohmann/json.hpp>
#include <string_view>

#include "platform/events.h"

namespace kelv::platform {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Sends a named event with its payload to every listener of the page. Errors are swallowed.
  virtual void emit(std::string_view name, const nlohmann::json& payload) = 0;
  // The same for a payload whose members must reach the page in the order given. The default
  // goes through `emit`, which sorts them; a sink that serialises payloads overrides it.
  virtual void emit_ordered(std::string_view name, const nlohmann::ordered_json& payload) {
    emit(name, nlohmann::json::parse(
                   payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)));
  }
};

}  // namespace kelv::platform
