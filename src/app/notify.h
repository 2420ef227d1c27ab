// Module `notify`: desktop notifications for the page, over libnotify on the session bus.
// `notify_os` is called on the main thread; the request itself is sent from the notification
// thread, which alone uses libnotify, so a slow notification service never stalls the window.
#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace kelv::notify {

// Clips the texts, attaches the program's icon and hands the notification to the notification
// thread; a failure there only reaches standard error as
// `[notify] could not show "{title}": {error}`. Never fails towards the page.
void notify_os(const std::string& title, const std::string& body);

// The icon file "kelv-icon.png" in `data_dir`: an existing file of that name is used as it is,
// whatever its content; a missing one is written from the packaged PNG (creating the directory).
// None when it can neither be found nor written.
std::optional<std::filesystem::path> ensure_icon(const std::filesystem::path& data_dir);

// Waits until every notification handed over so far has been answered by the service (or
// `limit` passed); false on time-out. For tests.
bool drain(std::chrono::milliseconds limit);

}  // namespace kelv::notify
