#include "app/update/fetch.h"

#include <curl/curl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "kelv/config.h"

namespace kelv::update {
namespace {

constexpr int kMaxRedirects = 5;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct UrlParts {
  std::string scheme;
  std::string host;
};

std::optional<UrlParts> split_url(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> h(curl_url(), curl_url_cleanup);
  if (!h) return std::nullopt;
  const std::string text(url);
  // Only absolute URLs with an explicit scheme; nothing is guessed.
  if (curl_url_set(h.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto part = [&](CURLUPart which) -> std::optional<std::string> {
    char* v = nullptr;
    if (curl_url_get(h.get(), which, &v, 0) != CURLUE_OK || !v) return std::nullopt;
    std::string s(v);
    curl_free(v);
    return s;
  };
  auto scheme = part(CURLUPART_SCHEME);
  auto host = part(CURLUPART_HOST);
  if (!scheme || !host) return std::nullopt;
  return UrlParts{*scheme, *host};
}

bool loopback_host(const std::string& host) {
  if (host == "localhost" || host == "[::1]") return true;
  // 127.0.0.0/8 in dotted-quad form.
  unsigned a, b, c, d;
  char tail;
  if (std::sscanf(host.c_str(), "%3u.%3u.%3u.%3u%c", &a, &b, &c, &d, &tail) != 4) return false;
  return a == 127 && b < 256 && c < 256 && d < 256;
}

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

Easy new_easy(const std::string& url) {
  global_init();
  Easy e(curl_easy_init(), curl_easy_cleanup);
  if (!e) return e;
  static const std::string agent = std::string(config::kProductName) + "/" + config::kVersion;
  curl_easy_setopt(e.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(e.get(), CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(e.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed by hand, so every hop is checked against the transport rule.
  curl_easy_setopt(e.get(), CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e.get(), CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(e.get(), CURLOPT_ACCEPT_ENCODING, "");
  return e;
}

// What one hop's callbacks see.
struct Sink {
  CURL* easy = nullptr;
  uint64_t max_bytes = 0;
  uint64_t written = 0;
  bool too_large = false;
  std::string* text = nullptr;  // either text or fd receives the body
  int fd = -1;
  int write_errno = 0;
  uint64_t discarded = 0;    // bytes of the current hop's body that are not the document
  bool discard_cut = false;  // that body was longer than is worth reading
};

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* s = static_cast<Sink*>(user);
  const size_t len = size * n;
  long status = 0;
  curl_easy_getinfo(s->easy, CURLINFO_RESPONSE_CODE, &status);
  // Bodies of redirects are not the document, and a package is only what a 200 carries.
  if ((status >= 300 && status < 400) || (s->fd >= 0 && status != 200)) {
    s->discarded += len;
    if (s->discarded <= kMaxDiscardedBodyBytes) return len;
    s->discard_cut = true;
    return 0;  // ends the transfer; the status and headers are already known
  }
  if (s->written + len > s->max_bytes) {
    s->too_large = true;
    return 0;
  }
  if (s->text) {
    s->text->append(data, len);
  } else if (s->fd >= 0) {
    size_t off = 0;
    while (off < len) {
      const ssize_t w = ::write(s->fd, data + off, len - off);
      if (w < 0) {
        if (errno == EINTR) continue;
        s->write_errno = errno;
        return 0;
      }
      off += static_cast<size_t>(w);
    }
  }
  s->written += len;
  return len;
}

struct Hop {
  long status = 0;
  std::string location;  // the redirect target, when status is 3xx
};

using Clock = std::chrono::steady_clock;

// The Location of a redirect whose body was cut short, resolved against the request's URL;
// empty when there is none.
std::string redirect_target(CURL* easy, const std::string& url) {
  curl_header* h = nullptr;
  if (curl_easy_header(easy, "Location", 0, CURLH_HEADER, -1, &h) != CURLHE_OK || !h || !h->value)
    return {};
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
      curl_url_set(u.get(), CURLUPART_URL, h->value, 0) != CURLUE_OK)
    return {};
  char* out = nullptr;
  if (curl_url_get(u.get(), CURLUPART_URL, &out, 0) != CURLUE_OK || !out) return {};
  std::string target(out);
  curl_free(out);
  return target;
}

// Performs one request within what is left until `deadline`; `sink` receives the body.
std::expected<Hop, std::string> perform(const std::string& url, Sink& sink,
                                        Clock::time_point deadline, long timeout_secs,
                                        bool low_speed_guard) {
  // Rounded up, so that a hop cut by this limit ends at or after the deadline.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0)
    return std::unexpected("the download from " + url + " did not finish within " +
                           std::to_string(timeout_secs) + " s");
  Easy e = new_easy(url);
  if (!e) return std::unexpected(std::string("could not start a transfer"));
  sink.easy = e.get();
  sink.discarded = 0;
  sink.discard_cut = false;
  curl_easy_setopt(e.get(), CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e.get(), CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(e.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(left));
  if (low_speed_guard) {
    curl_easy_setopt(e.get(), CURLOPT_LOW_SPEED_LIMIT, 1024L);
    curl_easy_setopt(e.get(), CURLOPT_LOW_SPEED_TIME, 60L);
  }
  curl_easy_setopt(e.get(), CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(sink.max_bytes));
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(e.get(), CURLOPT_ERRORBUFFER, errbuf);
  const CURLcode rc = curl_easy_perform(e.get());
  if (sink.too_large || rc == CURLE_FILESIZE_EXCEEDED)
    return std::unexpected("the download from " + url + " is larger than allowed");
  if (sink.write_errno)
    return std::unexpected("could not write the download: " +
                           std::string(std::strerror(sink.write_errno)));
  // libcurl's own clock may call time a few milliseconds before ours reaches the deadline; a
  // stall cut by the low-speed guard ends far from it.
  if (rc == CURLE_OPERATION_TIMEDOUT && Clock::now() + std::chrono::milliseconds(100) >= deadline)
    return std::unexpected("the download from " + url + " did not finish within " +
                           std::to_string(timeout_secs) + " s");
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && sink.discard_cut))
    return std::unexpected("could not reach " + url + ": " +
                           (errbuf[0] ? std::string(errbuf) : curl_easy_strerror(rc)));
  Hop hop;
  curl_easy_getinfo(e.get(), CURLINFO_RESPONSE_CODE, &hop.status);
  if (hop.status >= 300 && hop.status < 400) {
    char* loc = nullptr;
    if (curl_easy_getinfo(e.get(), CURLINFO_REDIRECT_URL, &loc) == CURLE_OK && loc)
      hop.location = loc;
    else if (sink.discard_cut)
      hop.location = redirect_target(e.get(), url);  // curl resolves it only for a whole answer
  }
  return hop;
}

// Runs a GET through at most kMaxRedirects checked redirects, all within `timeout_secs`; answers
// the final status.
std::expected<long, std::string> get(std::string url, Sink& sink, long timeout_secs,
                                     bool low_speed_guard) {
  const auto deadline = Clock::now() + std::chrono::seconds(timeout_secs);
  for (int hops = 0;; ++hops) {
    if (auto ok = check_transport(url); !ok) return std::unexpected(ok.error());
    auto hop = perform(url, sink, deadline, timeout_secs, low_speed_guard);
    if (!hop) return std::unexpected(hop.error());
    if (hop->location.empty()) return hop->status;
    if (hops == kMaxRedirects) return std::unexpected("too many redirects from " + url);
    url = hop->location;
  }
}

}  // namespace

bool is_loopback_url(std::string_view url) {
  const auto parts = split_url(url);
  return parts && (parts->scheme == "http" || parts->scheme == "https") &&
         loopback_host(parts->host);
}

std::expected<void, std::string> check_transport(std::string_view url) {
  const auto parts = split_url(url);
  if (!parts) return std::unexpected("not a valid URL: " + std::string(url));
  if (parts->scheme == "https") return {};
  if (parts->scheme == "http" && loopback_host(parts->host)) return {};
  return std::unexpected("updates are only downloaded over HTTPS, not from " + std::string(url));
}

std::expected<Response, std::string> fetch_text(const std::string& url, size_t max_bytes,
                                                long timeout_secs) {
  Response r;
  Sink sink;
  sink.max_bytes = max_bytes;
  sink.text = &r.body;
  auto status = get(url, sink, timeout_secs, false);
  if (!status) return std::unexpected(status.error());
  r.status = *status;
  return r;
}

std::expected<uint64_t, std::string> fetch_to_file(const std::string& url, int fd,
                                                   uint64_t max_bytes, long timeout_secs) {
  Sink sink;
  sink.max_bytes = max_bytes;
  sink.fd = fd;
  auto status = get(url, sink, timeout_secs, true);
  if (!status) return std::unexpected(status.error());
  if (*status != 200)
    return std::unexpected("the package download answered HTTP " + std::to_string(*status));
  return sink.written;
}

}  // namespace kelv::update
