// kelvory-devservice: the reference tracking service that the desktop client talks to in
// development, demos and tests.
#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <cstdio>
#include <iostream>
#include <thread>

#include "crypto.h"
#include "options.h"
#include "schema.h"
#include "secret.h"
#include "seed.h"
#include "server.h"
#include "service.h"

using namespace kelv::devservice;

namespace {

std::string url_host(const std::string& host) {
  if (host == "0.0.0.0") return "127.0.0.1";
  if (host == "::") return "[::1]";
  if (host.find(':') != std::string::npos) return "[" + host + "]";
  return host;
}

}  // namespace

int main(int argc, char** argv) {
  const auto parsed = parse_options(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed) {
    std::cerr << "[devservice] " << parsed.error() << std::endl;
    return 2;
  }
  if (parsed->help) {
    std::cout << usage_text();
    return 0;
  }
  const Options& opts = *parsed;
  if (!crypto_init()) {
    std::cerr << "[devservice] libsodium could not start" << std::endl;
    return 1;
  }

  std::string error;
  auto secret = load_secret(opts, error);
  if (!secret) {
    std::cerr << "[devservice] " << error << std::endl;
    return 1;
  }

  // Signals are taken by one thread with sigwait; every other thread inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  try {
    Service svc(opts, opts.db_path, std::move(*secret));
    create_schema(svc.db);
    std::vector<SeededUser> seeded;
    if (opts.seed_demo) {
      for (const auto& u : seed_demo(svc)) {
        std::cout << "demo sign-in (" << u.role << "): " << u.email << " / " << u.password << "\n";
      }
    }
    for (const auto& u : seed_users(svc)) {
      std::cout << "user " << u.email << " role=" << u.role << " id=" << u.id << "\n";
    }

    httplib::Server server;
    // SO_REUSEADDR alone: a restart may take the port over from connections still closing, but a
    // second live copy on the same port is refused instead of silently sharing its connections.
    server.set_socket_options([](socket_t sock) {
      int yes = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
    configure_server(server, svc);
    int port = opts.port;
    if (port == 0) {
      port = server.bind_to_any_port(opts.host);
    } else if (!server.bind_to_port(opts.host, port)) {
      port = -1;
    }
    if (port <= 0) {
      std::cerr << "[devservice] cannot listen on " << opts.host << ":" << opts.port << std::endl;
      return 1;
    }
    const std::string base = "http://" + url_host(opts.host) + ":" + std::to_string(port);
    svc.public_base = opts.public_url.value_or(base);
    std::cout << "listening on " << base << std::endl;  // endl: tests wait for this line

    std::thread stopper([&server, &signals] {
      int sig = 0;
      sigwait(&signals, &sig);
      server.stop();
    });
    const bool ok = server.listen_after_bind();
    // Wake the stopper when the server ended on its own.
    pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
    return ok ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "[devservice] " << e.what() << std::endl;
    return 1;
  }
}
