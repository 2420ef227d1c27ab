// Route groups. Each registers its endpoints on the router; all run on the server's worker
// threads and reach shared state only through the Service.
#pragma once

#include "router.h"

namespace kelv::devservice {

void register_auth_routes(Router& r);
void register_project_routes(Router& r);
void register_session_routes(Router& r);
void register_sync_routes(Router& r);
void register_screenshot_routes(Router& r);
void register_report_routes(Router& r);
void register_update_routes(Router& r);
void register_control_routes(Router& r);

}  // namespace kelv::devservice
