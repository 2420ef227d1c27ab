// Builds the HTTP server: CORS for the page's origins, JSON error bodies for the library's own
// errors, the worker pool, and every route group. Call on the main thread before listening.
#pragma once

#include <httplib.h>

#include "service.h"

namespace kelv::devservice {

void configure_server(httplib::Server& server, Service& svc);

}  // namespace kelv::devservice
