#include "capture/os_idle.h"

#include <limits>

namespace kelv::os_idle {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

int64_t saturating_add(int64_t a, int64_t b) {
  return a > kMax - b ? kMax : a + b;
}

bool is_ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

std::optional<uint64_t> parse_gdbus_number(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    if (!is_ascii_digit(text[i])) {
      ++i;
      continue;
    }
    const size_t start = i;
    while (i < text.size() && is_ascii_digit(text[i])) ++i;
    // Digits right after a letter belong to a type name such as "uint64".
    if (start > 0 && is_ascii_letter(text[start - 1])) continue;
    uint64_t value = 0;
    for (size_t k = start; k < i; ++k) {
      const uint64_t d = static_cast<uint64_t>(text[k] - '0');
      if (value > (std::numeric_limits<uint64_t>::max() - d) / 10) return std::nullopt;
      value = value * 10 + d;
    }
    return value;
  }
  return std::nullopt;
}

std::optional<uint64_t> IdleProbe::call(const std::string& destination,
                                        const std::string& object_path, const std::string& method) {
  if (bus_) {
    auto text = bus_->call(destination, object_path, method);
    if (!text) return std::nullopt;
    return parse_gdbus_number(*text);
  }
  auto r = commands_.run("gdbus", {"call", "--session", "--dest", destination, "--object-path",
                                   object_path, "--method", method});
  if (!r || r->exit_status != 0) return std::nullopt;
  return parse_gdbus_number(r->out);
}

Probe IdleProbe::idle_millis_within(uint64_t max_age_secs) {
  int64_t remembered = 0;
  {
    util::MutexLock lock(mu_);
    if (cache_) {
      const uint64_t now = clock_.monotonic_nanos();
      const uint64_t age_ns = now > cache_->at_mono_ns ? now - cache_->at_mono_ns : 0;
      if (age_ns / 1000000000 < max_age_secs) {
        Probe p = cache_->answer;
        if (p.ok) p.idle_ms = saturating_add(p.idle_ms, static_cast<int64_t>(age_ns / 1000000));
        return p;
      }
      remembered = cache_->answer.idle_ms;
    }
  }

  Probe answer{false, remembered, Source::Unknown};
  // The compositor's notice costs no round trip, and a compositor that has it is the one whose
  // bus may refuse the idle time; where it has none (Mutter) it is not asked again.
  if (auto shown = compositor_ ? compositor_->idle_millis() : std::nullopt) {
    answer = Probe{true, *shown, Source::Compositor};
  } else if (auto ms = call("org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
                            "org.gnome.Mutter.IdleMonitor.GetIdletime")) {
    answer = Probe{true, *ms > static_cast<uint64_t>(kMax) ? kMax : static_cast<int64_t>(*ms),
                   Source::Mutter};
  } else if (auto secs = call("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                              "org.freedesktop.ScreenSaver.GetSessionIdleTime")) {
    answer = Probe{
        true,
        *secs > static_cast<uint64_t>(kMax / 1000) ? kMax : static_cast<int64_t>(*secs) * 1000,
        Source::ScreenSaver};
  }

  util::MutexLock lock(mu_);
  cache_ = CacheEntry{clock_.monotonic_nanos(), answer};
  return answer;
}

}  // namespace kelv::os_idle
