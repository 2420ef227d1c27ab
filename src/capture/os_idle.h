// Module `os_idle`: asks the desktop session how long it has been since the member last touched
// keyboard or pointer: the Wayland compositor's own idle notice where it gives one (KDE Plasma on
// Wayland, whose session bus refuses the idle time), else on the session bus (GNOME's Mutter idle
// monitor, then the freedesktop screensaver of KDE on X11): over the platform's kept bus
// connection when there is one, else through the desktop's `gdbus` tool. A bus costs a round
// trip, so answers are cached and extrapolated.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/command_runner.h"
#include "platform/compositor_idle.h"
#include "platform/desktop_bus.h"
#include "util/thread_annotations.h"

namespace kelv::os_idle {

// Which desktop interface gave an answer; Unknown when none did.
enum class Source { Unknown, Mutter, ScreenSaver, Compositor };

struct Probe {
  bool ok = false;
  int64_t idle_ms = 0;  // meaningful only when ok
  Source source = Source::Unknown;
};

// The probe of one capture engine. Thread-safe: the cache is held only while its entry is read
// or written, never while the bus is asked, so two callers may both ask and the later store
// wins; called from the ticker thread in practice.
class IdleProbe {
 public:
  // `bus` may be null (no kept connection): the desktop's `gdbus` tool is run through `commands`
  // instead. `compositor` may be null (no compositor's idle notice). Every reference must outlive
  // the probe.
  IdleProbe(platform::Clock& clock, platform::DesktopBus* bus, platform::CommandRunner& commands,
            platform::CompositorIdle* compositor = nullptr)
      : clock_(clock), bus_(bus), commands_(commands), compositor_(compositor) {}

  // The desktop's idle time, from the cache when its entry is younger than `max_age_secs` whole
  // seconds (extrapolated: the member is assumed to have stayed idle since), else from a new
  // probe. Failures are cached like successes.
  Probe idle_millis_within(uint64_t max_age_secs);

  // One call without arguments and the first number of its reply as `gdbus` prints it: over the
  // kept connection, or else one run of
  // `gdbus call --session --dest <destination> --object-path <path> --method <method>`.
  std::optional<uint64_t> call(const std::string& destination, const std::string& object_path,
                               const std::string& method);

 private:
  struct CacheEntry {
    uint64_t at_mono_ns = 0;  // when the probe ran
    Probe answer;
  };

  platform::Clock& clock_;
  platform::DesktopBus* bus_;
  platform::CommandRunner& commands_;
  platform::CompositorIdle* compositor_;
  util::Mutex mu_;
  std::optional<CacheEntry> cache_ GUARDED_BY(mu_);
};

// The first run of ASCII digits in `text` that is not glued to a letter (so "uint64" is skipped);
// none when there is none or it overflows 64 bits.
std::optional<uint64_t> parse_gdbus_number(std::string_view text);

}  // namespace kelv::os_idle
