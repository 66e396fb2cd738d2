/*
 * Serves every POST path through one handler that records the request and answers with the next
 * scripted status. Impl keeps the server, its listener and, under one mutex, the recorded
 * requests, the status queue and the silent and closing flags. One condition variable both wakes
 * callers of wait_for_requests and releases handlers held after never_answer. The destructor sets
 * closing and notifies before stopping the listener, so held handlers can return.
 */
#include "support/otlp_collector.hpp"

#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "support/loopback_listener.hpp"

namespace talmosk::testing {

struct OtlpCollector::Impl {
  httplib::Server http;
  std::unique_ptr<LoopbackListener<httplib::Server>> listener;
  mutable std::mutex mutex;
  mutable std::condition_variable recorded;
  std::vector<CollectedRequest> requests;
  std::deque<int> statuses;
  bool silent = false;   // guarded by mutex
  bool closing = false;  // guarded by mutex: held requests may end

  // The status is taken from the queue when the request is recorded, so scripts apply to requests
  // in arrival order; with the queue empty the answer is 200.
  void handle(const httplib::Request& request, httplib::Response& response) {
    CollectedRequest collected{.path = request.path, .content_type = request.get_header_value("Content-Type"),
                               .headers = {}, .body = request.body};
    for (const auto& [name, value] : request.headers) {
      std::string lower = name;
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      collected.headers[lower] = value;
    }
    int status = 200;
    {
      std::lock_guard lock(mutex);
      if (!statuses.empty()) {
        status = statuses.front();
        statuses.pop_front();
      }
      requests.push_back(std::move(collected));
    }
    // The notify comes after the lock is released, waking any caller of wait_for_requests on the
    // same condition variable.
    recorded.notify_all();
    {
      std::unique_lock lock(mutex);
      // While silent, the handler stays here until the destructor sets closing. The flag is
      // checked after recording, so a request already in flight when never_answer is called is
      // held too.
      recorded.wait(lock, [&] { return !silent || closing; });
    }
    response.status = status;
    response.set_content("", "application/x-protobuf");
  }
};

OtlpCollector::OtlpCollector() : impl_(std::make_unique<Impl>()) {
  // The raw Impl pointer stays valid because impl_ owns the server and outlives it.
  impl_->http.Post(".*", [impl = impl_.get()](const httplib::Request& q, httplib::Response& r) { impl->handle(q, r); });
  impl_->listener = std::make_unique<LoopbackListener<httplib::Server>>(impl_->http);
}

OtlpCollector::~OtlpCollector() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->closing = true;
  }
  impl_->recorded.notify_all();
  // Closing was set and notified first so held handlers are released.
  impl_->listener->stop();
}

std::string OtlpCollector::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->listener->port()); }

void OtlpCollector::answer_next(int status) {
  std::lock_guard lock(impl_->mutex);
  impl_->statuses.push_back(status);
}

void OtlpCollector::never_answer() {
  std::lock_guard lock(impl_->mutex);
  impl_->silent = true;
}

std::vector<CollectedRequest> OtlpCollector::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

bool OtlpCollector::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->recorded.wait_for(lock, limit, [&] { return impl_->requests.size() >= count; });
}

}  // namespace talmosk::testing
