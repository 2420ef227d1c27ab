// The module the web engine loads into the page's process before the page. It only paces that
// process's allocator as the window's process paces its own; it sees and changes nothing of the
// page.
#include <webkit2/webkit-web-extension.h>

#include "app/heap.h"

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* /*extension*/) {
  kelv::app::heap::pace_engine_scavenger();
}
