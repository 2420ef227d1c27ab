// A loopback HTTP server that misbehaves on purpose, for the updater's download limits: it keeps
// sending a package just fast enough to pass the stall guard, or an error answer (or a redirect)
// whose body never ends. It sends until the client goes away and counts what it sent.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace kelv::test {

class UnrulyServer {
 public:
  enum class Mode {
    kTrickle,         // 200 with a large Content-Length, 2 KiB every 100 ms, never complete
    kEndlessError,    // 500 with a chunked body that never ends
    kEndlessRedirect  // 302 to `location` with a chunked body that never ends
  };

  explicit UnrulyServer(Mode mode, std::string location = {})
      : mode_(mode), location_(std::move(location)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~UnrulyServer() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }

  // "http://127.0.0.1:PORT/package", empty when the server could not listen.
  std::string url() const {
    return port_ ? "http://127.0.0.1:" + std::to_string(port_) + "/package" : "";
  }
  // Body bytes sent over all connections.
  uint64_t body_bytes_sent() const { return sent_; }

 private:
  void serve() {
    while (!stop_) {
      const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      // The request's head; its content does not matter.
      std::string head;
      char buf[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
      }
      answer(c);
      ::close(c);
    }
  }

  bool send_all(int c, const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
      const ssize_t n = ::send(c, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  }

  void answer(int c) {
    if (mode_ == Mode::kTrickle) {
      if (!send_all(c, "HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n")) return;
      const std::string piece(2048, 'p');
      while (!stop_ && send_all(c, piece)) {
        sent_ += piece.size();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      return;
    }
    const std::string head = mode_ == Mode::kEndlessError
                                 ? "HTTP/1.1 500 Internal Server Error\r\n"
                                 : "HTTP/1.1 302 Found\r\nLocation: " + location_ + "\r\n";
    if (!send_all(c, head + "Transfer-Encoding: chunked\r\n\r\n")) return;
    const std::string data(16384, 'e');
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    const std::string chunk = size + data + "\r\n";
    while (!stop_ && send_all(c, chunk)) sent_ += data.size();
  }

  Mode mode_;
  std::string location_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> sent_{0};
  std::thread thread_;
};

}  // namespace kelv::test
