#include "app/packaged_context.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "app/bridge_script.h"
#include "util/log.h"

namespace kelv::app {
namespace {

std::unique_ptr<PackagedContext> build_context() {
  auto ctx = std::make_unique<PackagedContext>();
  ctx->bridge_script = app::bridge_script(ctx->bridge_key.text());
  for (const auto& a : embedded_assets()) ctx->assets.emplace(a.path, &a);
  if (!ctx->assets.contains("/index.html")) throw std::runtime_error("the page has no index.html");
  const std::string hashes[] = {csp_hash(ctx->bridge_script)};
  ctx->csp = content_security_policy(hashes);
  return ctx;
}

}  // namespace

const EmbeddedAsset* PackagedContext::asset(std::string_view path) const {
  auto it = assets.find(path);
  return it == assets.end() ? nullptr : it->second;
}

std::unique_ptr<PackagedContext> build_packaged_context() {
  struct Job {
    std::unique_ptr<PackagedContext> ctx;
    std::string error;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8388608);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        try {
          j->ctx = build_context();
        } catch (const std::exception& e) {
          j->error = e.what();
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::exit(101);
  }
  pthread_join(thread, nullptr);
  if (!job.ctx) {
    util::log_line("app", "building the generated context failed: " + job.error);
    std::exit(101);
  }
  return std::move(job.ctx);
}

}  // namespace kelv::app
