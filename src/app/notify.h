// Module `notify`: desktop notifications for the page. Main thread only.
#pragma once
#include <string>

namespace kelv::notify {
// Clips the texts, attaches the program's icon and posts the notification; failures only reach
// standard error.
void notify_os(const std::string& title, const std::string& body);
}  // namespace kelv::notify
