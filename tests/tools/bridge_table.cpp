// Prints the bridge's command table and event catalogue as JSON, in the shape of the page's map
// (ui/src/bridge/names.ts): {"commands": {name: {argument: type}}, "shellCommands": {...},
// "events": {name: source}}, each in table order. The page's test compares the two.
#include <iostream>
#include <string>

#include "app/bridge/commands.h"
#include "platform/events.h"

namespace {

// The page's name for an argument's type; an argument that is not required is "optional" too.
std::string type_name(const kelv::bridge::ArgSpec& a) {
  std::string base;
  switch (a.type) {
    case kelv::bridge::ArgType::string:
      base = "string";
      break;
    case kelv::bridge::ArgType::boolean:
      base = "bool";
      break;
    case kelv::bridge::ArgType::integer:
      base = "int";
      break;
    case kelv::bridge::ArgType::count:
      base = "count";
      break;
  }
  return a.required ? base : "optional " + base;
}

}  // namespace

int main() {
  using nlohmann::ordered_json;
  ordered_json out = {{"commands", ordered_json::object()},
                      {"shellCommands", ordered_json::object()},
                      {"events", ordered_json::object()}};
  for (const auto& c : kelv::bridge::commands()) {
    ordered_json args = ordered_json::object();
    for (const auto& a : c.args) args[std::string(a.name)] = type_name(a);
    const char* group = c.origin == kelv::bridge::Origin::core ? "commands" : "shellCommands";
    out[group][std::string(c.name)] = std::move(args);
  }
  for (const auto& e : kelv::platform::events::kCatalogue)
    out["events"][std::string(e.name)] = std::string(kelv::platform::events::source_name(e.source));
  std::cout << out.dump(2) << "\n";
  return 0;
}
