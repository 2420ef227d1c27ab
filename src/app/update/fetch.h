// HTTP transfers of the updater over libcurl, restricted to HTTPS or the loopback interface.
// Thread-safe: every call uses its own transfer.
#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace kelv::update {

// True for an http(s) URL whose host is a loopback address (127.0.0.0/8, ::1 or "localhost").
bool is_loopback_url(std::string_view url);
// Updates travel only over HTTPS, or plain HTTP to the development service on this machine.
// The error names the refused URL.
std::expected<void, std::string> check_transport(std::string_view url);

struct Response {
  long status = 0;
  std::string body;
};

// GET of a small document (the manifest): at most `max_bytes` whatever the status, within
// `timeout_secs` for all hops together. Redirects
// are followed only to URLs that pass check_transport. Any status is answered; the caller judges.
std::expected<Response, std::string> fetch_text(const std::string& url, size_t max_bytes,
                                                long timeout_secs);

// GET of a package into the open file `fd` (from its current position): at most `max_bytes`,
// all of it within `timeout_secs`; aborted when fewer than 1 KiB/s arrive for a minute. Fails
// unless the final status is 200. Answers the number of bytes written.
std::expected<uint64_t, std::string> fetch_to_file(const std::string& url, int fd,
                                                   uint64_t max_bytes, long timeout_secs);

// Bodies that are not the document (redirects, error answers) are read up to this many bytes and
// then the transfer ends: only their status matters, and a server must not be able to keep the
// client reading them for ever.
inline constexpr uint64_t kMaxDiscardedBodyBytes = 64 * 1024;

}  // namespace kelv::update
