// Runs a cpp-httplib server (plain or TLS) on a free port of 127.0.0.1 with
// its accept loop on a thread of its own, and stops it: the start-up and
// shutdown every loopback test double shares.
#pragma once

#include <atomic>
#include <memory>
#include <thread>

namespace talmosk::testing {

template <class Server>
class LoopbackListener {
 public:
  // Binds `server` (its routes already set) and starts accepting; returns
  // once stop() would take effect.
  explicit LoopbackListener(Server& server) : server_(server), port_(server.bind_to_any_port("127.0.0.1")) {
    thread_ = std::thread([this] {
      server_.listen_after_bind();
      ended_ = true;
    });
    while (!server_.is_running() && !ended_) std::this_thread::yield();
  }
  ~LoopbackListener() { stop(); }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  int port() const { return port_; }
  void stop() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

 private:
  Server& server_;
  const int port_;
  std::atomic<bool> ended_{false};
  std::thread thread_;
};

}  // namespace talmosk::testing
