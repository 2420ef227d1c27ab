#include "app/event_call.h"

#include <nlohmann/json.hpp>

namespace kelv::app {

EventCall event_call(std::string_view name, std::string_view payload_json) {
  // The payload is already a JSON text: it goes into the array as it is, never as script.
  return {
      "const [name, payload] = JSON.parse(event);"
      "if (window.__kelv) window.__kelv.emit(name, payload);",
      "[" + nlohmann::json(std::string(name)).dump() + "," + std::string(payload_json) + "]"};
}

}  // namespace kelv::app
