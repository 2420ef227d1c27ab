// Time the service takes to make the blurred copy of one screenshot (decode, blur, encode),
// which it does once per screenshot confirmed with `blurred`. Prints one line per screen size
// with the median of several runs.
//
//   kelvory-devservice-blur-bench [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "demo_images.h"
#include "image_blur.h"

using namespace kelv::devservice;

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  struct Size {
    int w, h;
  };
  for (const Size s : {Size{1280, 800}, Size{1920, 1080}, Size{3840, 2160}}) {
    const std::string original = demo_picture(0, s.w, s.h);
    std::vector<double> ms;
    size_t out_bytes = 0;
    for (int i = 0; i < runs; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      out_bytes = blurred_webp(original).size();
      ms.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("blur %dx%d: median %.1f ms over %d runs (%zu bytes in, %zu bytes out)\n", s.w, s.h,
                ms[ms.size() / 2], runs, original.size(), out_bytes);
  }
  return 0;
}
