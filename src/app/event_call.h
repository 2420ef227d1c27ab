// How an event of the core is handed to the page: one function body, the same for every event,
// and the event itself (its name and JSON payload) as that function's one argument, a JSON text
// the body parses. The web engine keeps what it compiled for every distinct script text it was
// given to run, for as long as the page lives; a script with each event's payload written into
// it left a little behind with every event (the elapsed time's, every second while the window is
// shown), some 9 MiB an hour in the page's process. Pure; any thread.
#pragma once
#include <string>
#include <string_view>

namespace kelv::app {

struct EventCall {
  // The function's body, the same text for every event; it reads its argument under the name
  // `kEventCallArgument`.
  std::string_view body;
  // The value of that argument: the JSON array text `[name, payload]`.
  std::string argument;
};

inline constexpr std::string_view kEventCallArgument = "event";

// The call that delivers event `name` with `payload_json` (a JSON text) to the page.
EventCall event_call(std::string_view name, std::string_view payload_json);

}  // namespace kelv::app
