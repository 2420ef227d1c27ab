// The windows the reliability child puts in front: ordinary ones, and the names any X client may
// set that the service's 512-byte limit on usage names meets — classes and titles at and over
// the limit, a limit that falls inside a multibyte character, titles of up to 64 KiB, and blank
// classes, for which the usage key is the title. Pure.
#pragma once
#include <string>
#include <vector>

#include "platform/active_window.h"

namespace kelv::test {

// `unit` repeated until the text holds `bytes` bytes, its last repeat cut short at a character
// boundary and padded with ASCII so the size is exact.
inline std::string repeated_to(const std::string& unit, size_t bytes) {
  std::string out;
  while (out.size() + unit.size() <= bytes) out += unit;
  while (out.size() < bytes) out += '.';
  return out;
}

// The ordinary windows of a working day.
inline std::vector<platform::WindowInfo> plain_windows() {
  return {{"main.cpp — project", "code"},
          {"Inbox (3)", "firefox"},
          {"日本語のタイトル", "Ünïcødé-Äpp"},
          {"Quarterly report — draft ✓", ""},
          {"  Spaces around a title  ", "   "}};
}

// Windows whose usage key is at or over the service's limit.
inline std::vector<platform::WindowInfo> long_windows() {
  return {
      {"at the limit", std::string(512, 'c')},
      {"class over the limit", std::string(600, 'x')},
      // 511 ASCII bytes and a two-byte character: byte 512 is the middle of "é".
      {std::string(511, 'a') + "é", ""},
      // A four-byte character across the limit.
      {std::string(510, 'b') + "🙂 after", ""},
      {repeated_to("日本語テキスト ", 4096), ""},
      {repeated_to("Ωμέγα 🙂 wörk ", 65536), ""},
      {std::string(65536, 'z'), "  "},
  };
}

}  // namespace kelv::test
