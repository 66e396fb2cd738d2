// Reads the loopback shell's event stream (GET /__shell/events) on a thread
// of its own, for tests that wait for a frame without sleeping.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <httplib.h>

namespace talmosk::testing {

// Reads one event stream on its own thread and lets the test wait until a
// given text has arrived. With `hang_up_after_opening` it drops the
// connection as soon as the stream has opened, like a closed browser tab.
class StreamReader {
 public:
  StreamReader(int port, httplib::Headers headers, bool hang_up_after_opening = false) {
    thread_ = std::thread([this, port, headers, hang_up_after_opening] {
      httplib::Client http("127.0.0.1", port);
      http.set_decompress(false);
      http.set_read_timeout(std::chrono::hours(1));
      http.Get("/__shell/events", headers, [&](const char* data, std::size_t size) {
        std::lock_guard<std::mutex> lock(mutex_);
        text_.append(data, size);
        arrived_.notify_all();
        return !(hang_up_after_opening && text_.find(kOpened) != std::string::npos);
      });
      std::lock_guard<std::mutex> lock(mutex_);
      ended_ = true;
      arrived_.notify_all();
    });
  }

  ~StreamReader() { join(); }

  // Waits until `needle` has arrived or the stream has ended; says which.
  bool wait_for(std::string_view needle) {
    std::unique_lock<std::mutex> lock(mutex_);
    arrived_.wait(lock, [&] { return ended_ || text_.find(needle) != std::string::npos; });
    return text_.find(needle) != std::string::npos;
  }

  void join() {
    if (thread_.joinable()) thread_.join();
  }

  std::string text() {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }

  bool ended() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ended_;
  }

  static constexpr std::string_view kOpened = ": connected\n\n";

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::string text_;
  bool ended_ = false;
  std::thread thread_;
};

}  // namespace talmosk::testing
