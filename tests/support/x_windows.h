// Windows on a test X server whose title, class and colour the test sets, and the root window's
// _NET_ACTIVE_WINDOW property a window manager would maintain.
#pragma once
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace kelv::test {

class XWindows {
 public:
  explicit XWindows(const std::string& display) {
    c_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(c_)) throw std::runtime_error("cannot connect to " + display);
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
  }
  ~XWindows() { xcb_disconnect(c_); }

  xcb_atom_t atom(const char* name) {
    auto* r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t a = r ? r->atom : 0;
    std::free(r);
    return a;
  }

  // A mapped window filled with `rgb` (0xRRGGBB); title and WM_CLASS set when given.
  xcb_window_t create(int x, int y, int w, int h, uint32_t rgb, const std::string* title,
                      const std::string* wm_class) {
    const xcb_window_t win = xcb_generate_id(c_);
    const uint32_t values[] = {rgb, 1};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, win, screen_->root, static_cast<int16_t>(x),
                      static_cast<int16_t>(y), static_cast<uint16_t>(w), static_cast<uint16_t>(h),
                      0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    if (title)
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, win, atom("_NET_WM_NAME"), atom("UTF8_STRING"),
                          8, static_cast<uint32_t>(title->size()), title->data());
    if (wm_class)
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, win, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                          static_cast<uint32_t>(wm_class->size()), wm_class->data());
    xcb_map_window(c_, win);
    sync();
    return win;
  }

  void set_active(xcb_window_t win) {
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, screen_->root, atom("_NET_ACTIVE_WINDOW"),
                        XCB_ATOM_WINDOW, 32, 1, &win);
    sync();
  }
  void clear_active() {
    xcb_delete_property(c_, screen_->root, atom("_NET_ACTIVE_WINDOW"));
    sync();
  }
  void destroy(xcb_window_t win) {
    xcb_destroy_window(c_, win);
    sync();
  }
  // Waits until the server has handled every request sent so far.
  void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

 private:
  xcb_connection_t* c_;
  xcb_screen_t* screen_;
};

}  // namespace kelv::test
