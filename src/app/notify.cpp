#include "app/notify.h"

#include <libnotify/notify.h>
#include <sys/stat.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/notify_text.h"
#include "app/resources/resources.h"
#include "util/atomic_file.h"
#include "util/data_dir.h"
#include "util/log.h"
#include "util/thread_annotations.h"
#include "util/thread_name.h"

namespace kelv::notify {
namespace fs = std::filesystem;

namespace {

constexpr const char* kIconName = "kelv-icon.png";

struct Request {
  std::string title;
  std::string body;
  std::string icon;  // empty: no icon
};

}  // namespace

// The notifier's thread: runs its own main context, in which libnotify creates its bus proxy, so
// every libnotify call and signal stays on this one thread. Shared with the thread, which keeps it
// until its loop ends.
class Notifier::Thread {
 public:
  Thread() : ctx_(g_main_context_new()), loop_(g_main_loop_new(ctx_, FALSE)) {}
  ~Thread() {
    g_main_loop_unref(loop_);
    g_main_context_unref(ctx_);
  }

  static void start(const std::shared_ptr<Thread>& self) {
    std::thread([self] {
      util::name_this_thread("kelv-notify");
      g_main_context_push_thread_default(self->ctx_);
      g_main_loop_run(self->loop_);
      g_main_context_pop_thread_default(self->ctx_);
    }).detach();
  }

  // Ends the loop after what was handed over before.
  void stop() {
    g_main_context_invoke_full(
        ctx_, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(data));
          return G_SOURCE_REMOVE;
        },
        g_main_loop_ref(loop_),
        [](gpointer data) { g_main_loop_unref(static_cast<GMainLoop*>(data)); });
  }

  void post(Request r) {
    g_main_context_invoke_full(
        ctx_, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          show(*static_cast<Request*>(data));
          return G_SOURCE_REMOVE;
        },
        new Request(std::move(r)), [](gpointer data) { delete static_cast<Request*>(data); });
  }

  bool drain(std::chrono::milliseconds limit) {
    struct Done {
      util::Mutex mu;
      std::condition_variable_any cv;
      bool done GUARDED_BY(mu) = false;
    };
    auto done = std::make_shared<Done>();
    auto* hold = new std::shared_ptr<Done>(done);
    g_main_context_invoke_full(
        ctx_, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto& d = **static_cast<std::shared_ptr<Done>*>(data);
          util::MutexLock lock(d.mu);
          d.done = true;
          d.cv.notify_all();
          return G_SOURCE_REMOVE;
        },
        hold, [](gpointer data) { delete static_cast<std::shared_ptr<Done>*>(data); });
    util::MutexLock lock(done->mu);
    return done->cv.wait_for(lock, limit, [&] {
      done->mu.assert_held();
      return done->done;
    });
  }

 private:
  static void show(const Request& r) {
    // No application name of our own: the program's name, libnotify's usual default.
    if (!notify_is_initted()) notify_init(g_get_prgname() ? g_get_prgname() : "kelvory");
    NotifyNotification* n = notify_notification_new(r.title.c_str(), r.body.c_str(),
                                                    r.icon.empty() ? nullptr : r.icon.c_str());
    GError* err = nullptr;
    if (!notify_notification_show(n, &err)) {
      util::log_line("notify", "could not show \"" + r.title +
                                   "\": " + (err ? err->message : "unknown error"));
      g_clear_error(&err);
    }
    g_object_unref(n);
  }

  GMainContext* ctx_;
  GMainLoop* loop_;
};

Notifier::Notifier() : thread_(std::make_shared<Thread>()) {
  Thread::start(thread_);
}

Notifier::~Notifier() {
  thread_->stop();
}

std::optional<fs::path> ensure_icon(const fs::path& data_dir) {
  const fs::path path = data_dir / kIconName;
  // Anything already there is used as it is: a user may have put in an icon of their own.
  if (struct stat st{}; ::stat(path.c_str(), &st) == 0) return path;
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return std::nullopt;
  if (!util::write_file_atomic(path, resources::kelv_icon_png(), 0644)) return std::nullopt;
  return path;
}

void Notifier::notify_os(const std::string& title, const std::string& body) {
  Request r{clip_text(title), clip_text(body), {}};
  if (auto dir = util::app_data_dir()) {
    if (auto icon = ensure_icon(*dir)) r.icon = valid_utf8(icon->string());
  }
  thread_->post(std::move(r));
}

bool Notifier::drain(std::chrono::milliseconds limit) {
  return thread_->drain(limit);
}

}  // namespace kelv::notify
