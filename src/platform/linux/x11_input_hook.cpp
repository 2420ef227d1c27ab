#include "platform/linux/x11_input_hook.h"

#include <cstdlib>
#include <memory>

namespace kelv::platform::linux_impl {
namespace {

struct Connection {
  xcb_connection_t* c = nullptr;
  explicit Connection(const std::string& display) {
    c = xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr);
  }
  ~Connection() {
    if (c) xcb_disconnect(c);
  }
  bool ok() const { return c && !xcb_connection_has_error(c); }
};

// Core event codes from the X protocol: KeyPress 2, KeyRelease 3, ButtonPress 4,
// ButtonRelease 5, MotionNotify 6. The wheel arrives as presses and releases of buttons 4 to 7.
constexpr uint8_t kKeyPress = 2;
constexpr uint8_t kMotionNotify = 6;
// Categories of a RECORD reply.
constexpr uint8_t kFromServer = 0;
constexpr uint8_t kEndOfData = 5;

}  // namespace

std::expected<void, std::string> X11InputHook::run(Callback on_event) {
  Connection control(display_);
  if (!control.ok()) return std::unexpected(std::string("cannot open the X display"));
  Connection data(display_);
  if (!data.ok()) return std::unexpected(std::string("cannot open the X display"));

  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(control.c, &xcb_record_id);
  if (ext == nullptr || !ext->present)
    return std::unexpected(std::string("the X server has no RECORD extension"));
  std::free(xcb_record_query_version_reply(
      control.c,
      xcb_record_query_version(control.c, XCB_RECORD_MAJOR_VERSION, XCB_RECORD_MINOR_VERSION),
      nullptr));

  const xcb_record_context_t ctx = xcb_generate_id(control.c);
  xcb_record_range_t range{};
  range.device_events.first = XCB_KEY_PRESS;
  range.device_events.last = XCB_MOTION_NOTIFY;
  const xcb_record_client_spec_t clients = XCB_RECORD_CS_ALL_CLIENTS;
  if (xcb_generic_error_t* err = xcb_request_check(
          control.c,
          xcb_record_create_context_checked(control.c, ctx, 0, 1, 1, &clients, &range))) {
    std::free(err);
    return std::unexpected(std::string("the record context could not be created"));
  }

  {
    std::lock_guard lock(mu_);
    if (stop_requested_) {
      stop_requested_ = false;
      xcb_record_free_context(control.c, ctx);
      xcb_flush(control.c);
      return std::unexpected(std::string("the input hook was stopped"));
    }
    control_ = control.c;
    context_ = ctx;
  }

  // EnableContext is answered by a stream of replies to one request: StartOfData, batches of
  // intercepted events, and EndOfData once the context is disabled.
  const xcb_record_enable_context_cookie_t cookie = xcb_record_enable_context(data.c, ctx);
  std::string reason = "the X connection was lost";
  bool started = false;
  for (;;) {
    xcb_generic_error_t* err = nullptr;
    xcb_record_enable_context_reply_t* reply =
        xcb_record_enable_context_reply(data.c, cookie, &err);
    if (reply == nullptr) {
      if (err != nullptr) {
        reason = started ? "the record context failed" : "the record context could not be enabled";
        std::free(err);
      }
      break;
    }
    started = true;
    if (reply->category == kFromServer) {
      // Device events are 32-byte protocol events; the low seven bits of the first byte are the
      // event code (the top bit marks events sent by a client).
      const uint8_t* bytes = xcb_record_enable_context_data(reply);
      const int length = xcb_record_enable_context_data_length(reply);
      for (int off = 0; off + 32 <= length; off += 32) {
        const uint8_t code = bytes[off] & 0x7f;
        if (code >= kKeyPress && code <= kMotionNotify) on_event(code <= kKeyPress + 1);
      }
    }
    const bool end = reply->category == kEndOfData;
    std::free(reply);
    if (end) {
      reason = "the input hook was stopped";
      break;
    }
  }

  std::lock_guard lock(mu_);
  control_ = nullptr;
  context_ = 0;
  stop_requested_ = false;
  if (!xcb_connection_has_error(control.c)) {
    xcb_record_free_context(control.c, ctx);
    xcb_flush(control.c);
  }
  return std::unexpected(reason);
}

void X11InputHook::stop() {
  std::lock_guard lock(mu_);
  if (control_ == nullptr) {
    stop_requested_ = true;
    return;
  }
  // The control connection is idle while run() blocks on the data connection; xcb connections
  // may be used from several threads.
  xcb_record_disable_context(control_, context_);
  xcb_flush(control_);
}

}  // namespace kelv::platform::linux_impl
