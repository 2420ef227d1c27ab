#include "demo_images.h"

#include <webp/encode.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace kelv::devservice {
namespace {

struct Rgb {
  uint8_t r, g, b;
};

// A small deterministic generator, so a scene looks the same on every machine.
struct Dice {
  uint32_t state;
  uint32_t next() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
  int between(int lo, int hi) { return lo + static_cast<int>(next() % (hi - lo + 1)); }
};

class Canvas {
 public:
  Canvas(int w, int h) : w_(w), h_(h), px_(static_cast<size_t>(w) * h * 3) {}
  int w() const { return w_; }
  int h() const { return h_; }

  void rect(int x, int y, int rw, int rh, Rgb c) {
    const int x0 = std::max(0, x), y0 = std::max(0, y);
    const int x1 = std::min(w_, x + rw), y1 = std::min(h_, y + rh);
    for (int yy = y0; yy < y1; ++yy) {
      for (int xx = x0; xx < x1; ++xx) put(xx, yy, c);
    }
  }
  void circle(int cx, int cy, int radius, Rgb c) {
    for (int yy = std::max(0, cy - radius); yy < std::min(h_, cy + radius); ++yy) {
      for (int xx = std::max(0, cx - radius); xx < std::min(w_, cx + radius); ++xx) {
        const int dx = xx - cx, dy = yy - cy;
        if (dx * dx + dy * dy <= radius * radius) put(xx, yy, c);
      }
    }
  }
  // A vertical gradient, for wallpapers and pictures inside pages.
  void gradient(int x, int y, int rw, int rh, Rgb top, Rgb bottom) {
    for (int yy = 0; yy < rh; ++yy) {
      const int t = rh > 1 ? yy * 255 / (rh - 1) : 0;
      auto mix = [t](uint8_t a, uint8_t b) {
        return static_cast<uint8_t>((a * (255 - t) + b * t) / 255);
      };
      rect(x, y + yy, rw, 1, {mix(top.r, bottom.r), mix(top.g, bottom.g), mix(top.b, bottom.b)});
    }
  }
  // A line of "text": words as short bars separated by gaps, up to `max_w` wide.
  void text(Dice& d, int x, int y, int max_w, int size, Rgb c) {
    int at = x;
    while (at < x + max_w) {
      const int word = size * d.between(2, 7);
      if (at + word > x + max_w) break;
      rect(at, y, word, size, c);
      at += word + size;
    }
  }

  std::string webp() const {
    uint8_t* out = nullptr;
    const size_t size = WebPEncodeRGB(px_.data(), w_, h_, w_ * 3, 60.0f, &out);
    if (size == 0) throw std::runtime_error("WebP encoding failed");
    std::string bytes(reinterpret_cast<const char*>(out), size);
    WebPFree(out);
    return bytes;
  }

 private:
  void put(int x, int y, Rgb c) {
    uint8_t* p = &px_[(static_cast<size_t>(y) * w_ + x) * 3];
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
  }
  int w_, h_;
  std::vector<uint8_t> px_;
};

constexpr Rgb kAccents[] = {{88, 101, 242}, {34, 197, 94},  {249, 115, 22},
                            {236, 72, 153}, {14, 165, 233}, {234, 179, 8}};

void editor(Canvas& c, Dice& d, int x, int y, int w, int h) {
  c.rect(x, y, w, h, {30, 31, 36});
  c.rect(x, y, w / 5, h, {37, 38, 44});  // file tree
  for (int i = 0; i < h / 22 - 2; ++i)
    c.text(d, x + 14 + (i % 4) * 10, y + 40 + i * 22, w / 6, 6, {140, 144, 155});
  const Rgb syntax[] = {
      {198, 120, 221}, {152, 195, 121}, {97, 175, 239}, {229, 192, 123}, {171, 178, 191}};
  c.rect(x + w / 5, y, w - w / 5, 30, {24, 25, 29});  // tabs
  c.rect(x + w / 5 + 8, y + 6, 140, 24, {30, 31, 36});
  for (int i = 0; i * 20 + 50 < h - 10; ++i) {
    const int indent = 4 * d.between(0, 3) * 6;
    c.rect(x + w / 5 + 10, y + 50 + i * 20, 18, 6, {75, 78, 88});  // line numbers
    int at = x + w / 5 + 50 + indent;
    for (int t = d.between(1, 5); t > 0; --t) {
      const int word = 6 * d.between(2, 9);
      c.rect(at, y + 50 + i * 20, word, 7, syntax[d.between(0, 4)]);
      at += word + 7;
    }
  }
}

void browser(Canvas& c, Dice& d, int x, int y, int w, int h) {
  c.rect(x, y, w, h, {250, 250, 252});
  c.rect(x, y, w, 34, {222, 225, 230});                  // tabs
  c.rect(x + 10, y + 6, 180, 28, {250, 250, 252});       // active tab
  c.rect(x, y + 34, w, 38, {243, 244, 246});             // toolbar
  c.rect(x + 90, y + 41, w - 180, 24, {255, 255, 255});  // address bar
  c.text(d, x + 104, y + 50, w / 3, 6, {110, 116, 126});
  const Rgb accent = kAccents[d.between(0, 5)];
  c.rect(x, y + 72, w, 56, accent);  // site header
  c.text(d, x + 40, y + 96, w / 3, 9, {255, 255, 255});
  c.gradient(x + 40, y + 150, w / 2 - 60, h / 3, accent, {240, 240, 245});  // hero picture
  for (int i = 0; i < 12 && y + 160 + i * 18 < y + 150 + h / 3; ++i) {
    c.text(d, x + w / 2, y + 160 + i * 18, w / 2 - 50, 7, {60, 64, 72});
  }
  const int cards_y = y + 180 + h / 3;
  const int cw = (w - 80 - 3 * 20) / 4;
  for (int i = 0; i < 4; ++i) {
    const int cx = x + 40 + i * (cw + 20);
    c.rect(cx, cards_y, cw, h - (cards_y - y) - 30, {236, 238, 242});
    c.rect(cx, cards_y, cw, 70, kAccents[(i + d.between(0, 5)) % 6]);
    for (int l = 0; l < 4; ++l)
      c.text(d, cx + 12, cards_y + 90 + l * 16, cw - 24, 6, {90, 96, 106});
  }
}

void terminal(Canvas& c, Dice& d, int x, int y, int w, int h) {
  c.rect(x, y, w, h, {16, 18, 20});
  c.rect(x, y, w, 26, {48, 50, 56});
  for (int i = 0; i * 18 + 40 < h - 10; ++i) {
    const bool prompt = d.between(0, 5) == 0;
    const int ly = y + 40 + i * 18;
    if (prompt) {
      c.rect(x + 12, ly, 60, 7, {80, 220, 120});
      c.text(d, x + 80, ly, w / 3, 7, {230, 230, 230});
    } else {
      c.text(d, x + 12, ly, d.between(w / 6, w - 40), 7, {170, 176, 170});
    }
  }
}

void chat(Canvas& c, Dice& d, int x, int y, int w, int h) {
  c.rect(x, y, w, h, {255, 255, 255});
  c.rect(x, y, w / 5, h, {63, 14, 64});  // channels
  for (int i = 0; i < 14; ++i) c.text(d, x + 18, y + 50 + i * 28, w / 7, 7, {205, 190, 206});
  for (int i = 0; i * 70 + 40 < h - 80; ++i) {
    const int my = y + 30 + i * 70;
    c.circle(x + w / 5 + 34, my + 16, 16, kAccents[d.between(0, 5)]);
    c.text(d, x + w / 5 + 60, my + 4, 160, 7, {30, 30, 30});
    c.text(d, x + w / 5 + 60, my + 22, w / 2, 6, {90, 90, 90});
    c.text(d, x + w / 5 + 60, my + 38, w / 3, 6, {90, 90, 90});
  }
  c.rect(x + w / 5 + 20, y + h - 60, w - w / 5 - 40, 40, {240, 240, 242});  // composer
}

void sheet(Canvas& c, Dice& d, int x, int y, int w, int h) {
  c.rect(x, y, w, h, {255, 255, 255});
  c.rect(x, y, w, 60, {33, 115, 70});
  c.text(d, x + 20, y + 24, w / 4, 8, {230, 245, 235});
  const int cw = 110, rh = 22;
  for (int row = 0; y + 70 + row * rh < y + h; ++row) {
    for (int col = 0; x + 40 + col * cw < x + w; ++col) {
      const int cx = x + 40 + col * cw, cy = y + 70 + row * rh;
      if (row == 0) {
        c.rect(cx, cy, cw, rh, {235, 238, 240});
      } else if (d.between(0, 9) == 0) {
        c.rect(cx, cy, cw, rh, {255, 243, 205});
      }
      if (d.between(0, 3) != 0) {
        const int figure = 6 * d.between(2, 14);  // right-aligned, as numbers are
        c.rect(cx + cw - 10 - figure, cy + 8, figure, 6, {60, 64, 72});
      }
      c.rect(cx, cy, 1, rh, {218, 220, 224});
    }
    c.rect(x, y + 70 + row * rh, w, 1, {218, 220, 224});
  }
}

void design(Canvas& c, Dice& d, int x, int y, int w, int h) {
  c.rect(x, y, w, h, {229, 229, 229});
  c.rect(x, y, 240, h, {255, 255, 255});  // layers
  for (int i = 0; i < 18; ++i)
    c.text(d, x + 16 + (i % 3) * 12, y + 40 + i * 24, 140, 6, {110, 110, 110});
  c.rect(x + w - 240, y, 240, h, {255, 255, 255});  // properties
  for (int i = 0; i < 12; ++i) c.rect(x + w - 220, y + 40 + i * 34, 200, 22, {242, 242, 242});
  const int ax = x + 300, ay = y + 50, aw = w - 600, ah = h - 100;
  c.rect(ax, ay, aw, ah, {255, 255, 255});  // artboard
  for (int i = 0; i < 7; ++i) {
    const Rgb col = kAccents[d.between(0, 5)];
    if (d.between(0, 1)) {
      c.circle(ax + d.between(60, aw - 60), ay + d.between(60, ah - 60), d.between(20, 60), col);
    } else {
      c.rect(ax + d.between(20, aw - 200), ay + d.between(20, ah - 120), d.between(60, 180),
             d.between(40, 100), col);
    }
  }
}

using Scene = void (*)(Canvas&, Dice&, int, int, int, int);
constexpr Scene kScenes[kDemoScenes] = {editor, browser, terminal, chat, sheet, design};

}  // namespace

DemoMonitor demo_monitor(int monitor_index) {
  return monitor_index == 1 ? DemoMonitor{1024, 768} : DemoMonitor{1280, 800};
}

std::string demo_screenshot(int variant, int monitor_index) {
  const DemoMonitor m = demo_monitor(monitor_index);
  Canvas c(m.width, m.height);
  Dice d{static_cast<uint32_t>(variant * 7919 + monitor_index * 104729 + 17)};
  const Rgb wall = kAccents[(variant + monitor_index) % 6];
  c.gradient(0, 0, c.w(), c.h(), wall, {20, 24, 32});
  c.rect(0, 0, c.w(), 24, {24, 24, 28});  // top bar with a clock
  c.text(d, c.w() / 2 - 40, 9, 80, 6, {220, 220, 220});
  // One application window, maximised or floating over the wallpaper.
  const bool floating = d.between(0, 2) == 0;
  const int x = floating ? d.between(40, 120) : 0, y = floating ? d.between(50, 90) : 24;
  const int w = floating ? c.w() - x - d.between(40, 120) : c.w();
  const int h = floating ? c.h() - y - d.between(30, 80) : c.h() - 24;
  kScenes[((variant % kDemoScenes) + kDemoScenes) % kDemoScenes](c, d, x, y, w, h);
  return c.webp();
}

}  // namespace kelv::devservice
