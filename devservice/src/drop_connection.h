// Ends a request's TCP connection without an answer, for the "dropped connection" fault.
// Thread-safe.
#pragma once

#include <httplib.h>

namespace kelv::devservice {

// The HTTP library does not hand sockets to handlers, so the socket is found among this
// process's descriptors by its two port numbers and shut down; the library then fails to
// write the answer and closes the descriptor itself. False when no such socket was found.
bool drop_connection(const httplib::Request& req);

}  // namespace kelv::devservice
