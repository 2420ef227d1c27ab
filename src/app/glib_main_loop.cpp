#include "app/glib_main_loop.h"

#include <glib.h>

#include <utility>

#include "app/main_thread.h"

namespace kelv::app {
namespace {

// The source's id while it waits; zero once it ran or was removed.
class GlibSource final : public Timer::Source {
 public:
  bool pending() const override { return id_ != 0; }
  void cancel() override {
    if (id_) g_source_remove(std::exchange(id_, 0u));
  }
  guint id_ = 0;
};

struct Waiting {
  std::shared_ptr<GlibSource> source;
  std::function<void()> fn;
};

}  // namespace

void GlibMainLoop::post(std::function<void()> fn) {
  MainThread::post(std::move(fn));
}

Timer GlibMainLoop::timeout_after(std::chrono::milliseconds wait, std::function<void()> fn) {
  auto source = std::make_shared<GlibSource>();
  const auto ms = wait.count() < 0 ? 0u : static_cast<guint>(wait.count());
  // Waits of whole seconds need no finer timing: GLib then wakes for them together with the
  // system's other second timers.
  const bool whole_secs = ms > 0 && ms % 1000 == 0;
  auto add = whole_secs ? &g_timeout_add_seconds_full : &g_timeout_add_full;
  source->id_ = add(
      G_PRIORITY_DEFAULT, whole_secs ? ms / 1000 : ms,
      [](gpointer data) -> gboolean {
        auto* w = static_cast<Waiting*>(data);
        // Cleared first: the function may arm its own slot again, and a cancel of this one must
        // then not remove a source that is already on its way out.
        w->source->id_ = 0;
        w->fn();
        return G_SOURCE_REMOVE;
      },
      new Waiting{source, std::move(fn)},
      [](gpointer data) { delete static_cast<Waiting*>(data); });
  return Timer(std::move(source));
}

}  // namespace kelv::app
