// Which of the core's events are worth handing to the page while its window cannot be seen.
// The capture engine reports the elapsed time every second; delivering that to a hidden or
// minimised window would wake the main loop and run script in the web process every second all
// day for a figure nobody sees. The page reads the elapsed time again whenever it is shown, so
// dropping those reports loses nothing. Every other event is delivered as it comes.
// Changes of what is seen are also handed to the page's rest (page_rest.h).
// `follow_window` is main thread only; `seen` and `wanted` are thread-safe.
#pragma once
#include <gtk/gtk.h>

#include <string_view>

namespace kelv::app::page_events {

// Follows whether `window` is on screen: mapped, not withdrawn and not minimised.
void follow_window(GtkWindow* window);

// Whether the window is on screen now.
bool seen();

// Whether an event named `name` goes to the page now.
bool wanted(std::string_view name);

}  // namespace kelv::app::page_events
