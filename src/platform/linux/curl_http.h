// The HTTP client over libcurl (TLS through OpenSSL): one easy handle per request, a total
// time-out per request, no redirects, http and https only. A cancellable request is driven
// through a multi handle that wakes every few milliseconds, so its progress callback sees the
// cancel at once rather than at curl's own once-a-second pace. Thread-safe.
#pragma once
#include <string>

#include "platform/http.h"
#include "util/thread_annotations.h"

namespace kelv::platform::linux_impl {

class CurlHttp final : public HttpFactory {
 public:
  CurlHttp();

  // Connections meant for `from` ("host:port") go to `to` ("host:port") instead, with the
  // request itself (URL, Host header) unchanged; empty texts remove the route. Lets tests run
  // the service on an ephemeral port while the engines keep using the one development origin
  // they accept. The application's own factory never has one.
  void connect_instead(const std::string& from, const std::string& to) EXCLUDES(lock_);

 protected:
  std::expected<std::unique_ptr<HttpClient>, std::string> open_client(
      std::chrono::seconds timeout, const StopSignal* cancel) override EXCLUDES(lock_);

 private:
  bool init_ok_ = false;
  util::Mutex lock_;
  std::string connect_to_ GUARDED_BY(lock_);  // "HOST:PORT:TOHOST:TOPORT" or empty
};

// The application's libcurl factory; initialises libcurl on first use.
HttpFactory& curl_http();

}  // namespace kelv::platform::linux_impl
