// capture::Error: why a step of the capture engine failed, as a kind and a detail for the log.
// The text the page is given is made from the kind here, in one place. Thread-safe (values).
#pragma once
#include <string>

namespace kelv::capture {

struct Error {
  enum class Kind {
    // The start command's arguments.
    BackendNotAllowed,  // not the production endpoint nor the loopback development one
    MissingToken,       // empty or blank
    InvalidSessionId,   // cannot name the session's files
    // The screenshot step.
    NoScreens,        // the X server's screen list cannot be had
    NoneCaptured,     // screens were listed, but none could be read
    DesktopSilent,    // the desktop did not answer the screenshot request
    DesktopRefused,   // the desktop answered that it took no picture
    NeedsPermission,  // the member or the desktop's privacy settings refused the screenshot
    UnreadableFrame,  // the desktop's image could not be read
  };
  Kind kind;
  std::string detail = {};  // for the log; never shown to the member
};

// Failure reasons shown to the member.
inline constexpr const char* kReasonNoScreens = "No screens could be found to capture.";
inline constexpr const char* kReasonNoneCaptured = "Screens were found but none could be captured.";
inline constexpr const char* kReasonDesktopSilent =
    "Your desktop didn't answer the screenshot request this time. If it keeps happening, an Xorg "
    "session (the gear icon on the login screen) captures reliably. Time and activity still "
    "record either way.";
inline constexpr const char* kReasonDesktopRefused =
    "The desktop refused the screenshot request. Time and activity still record.";
inline constexpr const char* kReasonNeedsPermission =
    "Screenshots need your permission: allow Kelvory in the desktop's privacy settings. Time and "
    "activity still record.";
inline constexpr const char* kReasonUnreadableFrame =
    "The desktop returned an image Kelvory couldn't read. Time and activity still record.";

// The text the page is given for an error of `kind`: the start command's error, or the reason a
// screenshot failed that the member is shown.
[[nodiscard]] constexpr const char* error_text(Error::Kind kind) {
  switch (kind) {
    case Error::Kind::BackendNotAllowed:
      return "backend not allowed";
    case Error::Kind::MissingToken:
      return "missing token";
    case Error::Kind::InvalidSessionId:
      return "invalid session id";
    case Error::Kind::NoScreens:
      return kReasonNoScreens;
    case Error::Kind::NoneCaptured:
      return kReasonNoneCaptured;
    case Error::Kind::DesktopSilent:
      return kReasonDesktopSilent;
    case Error::Kind::DesktopRefused:
      return kReasonDesktopRefused;
    case Error::Kind::NeedsPermission:
      return kReasonNeedsPermission;
    case Error::Kind::UnreadableFrame:
      return kReasonUnreadableFrame;
  }
  return kReasonDesktopSilent;
}

}  // namespace kelv::capture
