// An HTTP server on 127.0.0.1 for benchmarks that need a peer: the caller
// adds its routes to server() and then calls start(); the server listens on
// its own thread until the object is destroyed. The product tree builds the
// benchmarks without the tests' support library, so the benchmarks that
// play a model server or a collector share this instead.
#pragma once

#include <string>
#include <thread>

#include <httplib.h>

namespace talmosk::bench {

class LoopbackHttpServer {
 public:
  LoopbackHttpServer() = default;
  ~LoopbackHttpServer() {
    if (!thread_.joinable()) return;
    server_.stop();
    thread_.join();
  }
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  httplib::Server& server() { return server_; }

  // Binds a free port and returns once the server accepts connections.
  void start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }

  int port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace talmosk::bench
