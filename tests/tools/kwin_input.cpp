// Input into a KDE session the way KWin lets a permitted program make it: its fake-input
// interface (KWin grants it to programs whose desktop entry asks for it). Prints "ready" once the
// interface is bound; then, for each line on standard input, "input DX" moves the pointer DX
// pixels sideways and presses and releases Shift; each prints "done" once KWin has taken it.
#include <linux/input-event-codes.h>
#include <wayland-client.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "fake-input-client-protocol.h"

namespace {

org_kde_kwin_fake_input* g_input = nullptr;

void on_global(void*, wl_registry* registry, uint32_t name, const char* interface,
               uint32_t version) {
  if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4)
    g_input = static_cast<org_kde_kwin_fake_input*>(
        wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4));
}
void on_global_remove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistry = {on_global, on_global_remove};

}  // namespace

int main() {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) {
    std::fprintf(stderr, "no Wayland display\n");
    return 1;
  }
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistry, nullptr);
  if (wl_display_roundtrip(display) < 0 || !g_input) {
    std::fprintf(stderr, "KWin offers no fake input (version 4) to this program\n");
    return 1;
  }
  org_kde_kwin_fake_input_authenticate(g_input, "Kelvory tests", "input for the tracking tests");
  if (wl_display_roundtrip(display) < 0) {
    std::fprintf(stderr, "the compositor closed the connection\n");
    return 1;
  }
  std::cout << "ready" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string verb;
    double dx = 0;
    if (!(words >> verb >> dx) || verb != "input") continue;
    org_kde_kwin_fake_input_pointer_motion(g_input, wl_fixed_from_double(dx), 0);
    org_kde_kwin_fake_input_keyboard_key(g_input, KEY_LEFTSHIFT, 1);
    org_kde_kwin_fake_input_keyboard_key(g_input, KEY_LEFTSHIFT, 0);
    if (wl_display_roundtrip(display) < 0) {
      std::fprintf(stderr, "the compositor closed the connection\n");
      return 1;
    }
    std::cout << "done" << std::endl;
  }
  org_kde_kwin_fake_input_destroy(g_input);
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  return 0;
}
