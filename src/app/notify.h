// Module `notify`: desktop notifications for the page, over libnotify on the session bus.
// `Notifier::notify_os` is called on the main thread; the request itself is sent from the
// notifier's thread, which alone uses libnotify, so a slow notification service never stalls the
// window. libnotify keeps its connection for the whole process: make one Notifier per process.
#pragma once
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace kelv::notify {

class Notifier {
 public:
  // Starts the notifier's thread.
  Notifier();
  // Ends the thread once it has sent what it was handed; does not wait for it, so a notification
  // service that does not answer never holds up the exit.
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Clips the texts, attaches the program's icon and hands the notification to the notifier's
  // thread; a failure there only reaches standard error as
  // `[notify] could not show "{title}": {error}`. Never fails towards the page.
  void notify_os(const std::string& title, const std::string& body);

  // Waits until every notification handed over so far has been answered by the service (or
  // `limit` passed); false on time-out. For tests.
  bool drain(std::chrono::milliseconds limit);

 private:
  class Thread;
  std::shared_ptr<Thread> thread_;
};

// The icon file "kelv-icon.png" in `data_dir`: an existing file of that name is used as it is,
// whatever its content; a missing one is written from the packaged PNG (creating the directory).
// None when it can neither be found nor written.
std::optional<std::filesystem::path> ensure_icon(const std::filesystem::path& data_dir);

}  // namespace kelv::notify
