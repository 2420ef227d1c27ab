// The HTTP client over libcurl (TLS through OpenSSL): one easy handle per request, a total
// time-out per request, no redirects, http and https only. A cancellable request is driven
// through a multi handle that wakes every few milliseconds, so its progress callback sees the
// cancel at once rather than at curl's own once-a-second pace. Thread-safe.
#pragma once
#include <string>

#include "platform/http.h"

namespace kelv::platform::linux_impl {

// The process-wide libcurl factory; initialises libcurl on first use.
HttpFactory& curl_http();

// Test support: connections meant for `from` ("host:port") go to `to` ("host:port") instead,
// with the request itself (URL, Host header) unchanged. Lets tests run the service on an
// ephemeral port while the engines keep using the one development origin they accept. Empty
// texts remove the override.
void set_connect_override_for_tests(const std::string& from, const std::string& to);

}  // namespace kelv::platform::linux_impl
