/*
 * Serves scripted provider replies over cpp-httplib on a loopback port, checking and logging every
 * request. Each request passes through Impl::handle: record splits the target into path and query
 * and runs the strict checks, then take logs the request under the lock and pops the path's queued
 * answer or calls its responder. handle then sends a 400, a 500, a plain body or a chunked stream.
 * MockChunkGate links the test thread to the worker thread writing a stream through one mutex and
 * condition variable, and stop shuts every queued gate before stopping the server. The constructor
 * binds first, listens on its own thread and returns once the accept loop is running.
 */
#include "support/mock_provider_server.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <deque>
#include <map>
#include <thread>

#include <httplib.h>

namespace talmosk::testing {

// released_ is a running total, and wait_turn(i) passes when it exceeds i, so release(2) on a
// fresh gate lets chunks 0 and 1 go.
void MockChunkGate::release(std::size_t count) {
  {
    std::lock_guard lock(mutex_);
    released_ += count;
  }
  changed_.notify_all();
}

void MockChunkGate::open() {
  {
    std::lock_guard lock(mutex_);
    open_ = true;
  }
  changed_.notify_all();
}

// Shutting the gate also wakes this wait, and the result then tells whether the count was reached
// first.
bool MockChunkGate::wait_written(std::size_t count) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return written_ >= count || shut_; });
  return written_ >= count;
}

// Returns false whenever the gate is shut, even if this chunk was already released or the gate
// opened, so shutdown ends every stream.
bool MockChunkGate::wait_turn(std::size_t index) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return open_ || released_ > index || shut_; });
  return !shut_;
}

void MockChunkGate::mark_written(std::size_t count) {
  {
    std::lock_guard lock(mutex_);
    // max keeps the count from going down.
    written_ = std::max(written_, count);
  }
  changed_.notify_all();
}

void MockChunkGate::shut() {
  {
    std::lock_guard lock(mutex_);
    shut_ = true;
  }
  changed_.notify_all();
}

// For payloads {"a"} with the [DONE] marker and "\n" line ends this gives "data: a\n\ndata:
// [DONE]\n\n"; without final_line_feed the last two line ends are dropped.
std::string MockSseScript::body() const {
  std::string text;
  std::vector<std::string> lines = payloads;
  if (done_marker) lines.emplace_back("[DONE]");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    text += "data: " + lines[i];
    if (i + 1 < lines.size() || final_line_feed) text += line_end + line_end;
  }
  return text;
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  const auto same = [&](const std::string& key) {
    // The four-iterator std::equal also requires equal lengths, so "x-key" does not match
    // "x-keys".
    return std::equal(key.begin(), key.end(), name.begin(), name.end(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) ==
                                                  std::tolower(static_cast<unsigned char>(b)); });
  };
  for (const auto& [key, value] : headers) {
    if (same(key)) return value;
  }
  return std::nullopt;
}

core::Json RecordedRequest::json() const {
  auto parsed = core::parse_json(body);
  // A body that fails to parse yields a default Json rather than an error.
  return parsed ? *parsed : core::Json();
}

// A named namespace, not an anonymous one: the server's Impl holds scripted
// answers, and a member of a class with linkage must not have a type without it.
namespace mock_scripts {

// One queued answer: a plain body or a stream.
struct Scripted {
  int status = 200;
  std::string body;
  std::string content_type;
  std::optional<MockSseScript> sse;
  std::shared_ptr<MockChunkGate> hold{};  // the reply waits for its first chunk's turn
};

}  // namespace mock_scripts

namespace {

// The pieces a scripted stream is written in.
std::vector<std::string> stream_chunks(const MockSseScript& script) {
  // Truncation comes before the cuts. Cuts at or before the previous cut, or at or past the end,
  // are skipped: for a 10-byte body and cuts {4, 4, 2, 12} the chunks are bytes 0 to 3 and 4 to 9.
  // An empty body gives no chunks.
  std::string body = script.body();
  if (script.truncate_at && *script.truncate_at < body.size()) body.resize(*script.truncate_at);
  std::vector<std::string> chunks;
  std::size_t from = 0;
  for (const std::size_t cut : script.chunk_cuts) {
    if (cut <= from || cut >= body.size()) continue;
    chunks.push_back(body.substr(from, cut - from));
    from = cut;
  }
  if (from < body.size()) chunks.push_back(body.substr(from));
  return chunks;
}

std::string error_body(std::string_view message) {
  return core::to_compact_json(core::Json{{"error", {{"message", message}}}});
}

}  // namespace

struct MockProviderServer::Impl {
  Options options;
  httplib::Server http;
  int port = 0;
  std::thread listener;
  std::atomic<bool> listener_ended{false};

  mutable std::mutex mutex;
  mutable std::condition_variable arrived;
  // One FIFO queue per path; a path may also have a responder, which is used only when its queue
  // is empty.
  std::map<std::string, std::deque<mock_scripts::Scripted>> scripts;
  std::map<std::string, Responder> responders;
  std::vector<RecordedRequest> log;
  // Every gate ever queued, kept so stop can shut them.
  std::vector<std::shared_ptr<MockChunkGate>> gates;

  void queue(const std::string& path, mock_scripts::Scripted scripted) {
    std::lock_guard lock(mutex);
    // The gate is recorded at queue time, so a stream still waiting to be served is also released
    // on shutdown.
    if (scripted.sse && scripted.sse->gate) gates.push_back(scripted.sse->gate);
    if (scripted.hold) gates.push_back(scripted.hold);
    scripts[path].push_back(std::move(scripted));
  }

  RecordedRequest record(const httplib::Request& request) const {
    RecordedRequest recorded;
    recorded.method = request.method;
    const std::size_t query_at = request.target.find('?');
    recorded.path = request.target.substr(0, query_at);
    if (query_at != std::string::npos) recorded.query = request.target.substr(query_at + 1);
    for (const auto& [key, value] : request.headers) recorded.headers.emplace_back(key, value);
    recorded.body = request.body;
    // The dialect and the checks are computed here, outside the lock.
    recorded.dialect = mock_dialect_of(options.kind, recorded.method, recorded.path);
    recorded.violations = check_mock_request(recorded, options);
    return recorded;
  }

  // Logs the request and takes its scripted answer, if any: the queue's
  // first, else the path's responder's (called under the lock, so it must
  // not call back into the server).
  std::optional<mock_scripts::Scripted> take(RecordedRequest recorded) {
    std::optional<mock_scripts::Scripted> answer;
    Responder responder;
    {
      std::lock_guard lock(mutex);
      auto queue = scripts.find(recorded.path);
      auto computed = responders.find(recorded.path);
      // A request that broke a rule neither consumes a queued answer nor calls the responder; it
      // is only logged.
      if (recorded.violations.empty()) {
        if (queue != scripts.end() && !queue->second.empty()) {
          answer = std::move(queue->second.front());
          queue->second.pop_front();
        } else if (computed != responders.end()) {
          responder = computed->second;
        } else {
          // This violation is added after handle has taken its refused flag, so the request gets a
          // 500 rather than a 400.
          recorded.violations.push_back("no scripted reply for this path");
        }
      }
      if (responder) {
        // The responder runs while the mutex is held, which is why it must not call back into the
        // server.
        MockReply reply = responder(recorded);
        answer = mock_scripts::Scripted{reply.status, std::move(reply.body), std::move(reply.content_type),
                                        std::move(reply.sse)};
      }
      log.push_back(std::move(recorded));
    }
    arrived.notify_all();
    return answer;
  }

  void handle(const httplib::Request& request, httplib::Response& response) {
    RecordedRequest recorded = record(request);
    // Taken before take() adds any violation, so only the strict checks decide the 400.
    const bool refused = !recorded.violations.empty();
    std::string first_violation = refused ? recorded.violations.front() : std::string();
    std::optional<mock_scripts::Scripted> answer = take(std::move(recorded));
    if (refused) {
      response.status = 400;
      response.set_content(error_body("mock provider: " + first_violation), "application/json");
      return;
    }
    if (!answer) {
      response.status = 500;
      response.set_content(error_body("mock provider: no scripted reply"), "application/json");
      return;
    }
    // A held reply waits for chunk 0's turn before anything is set; if the gate is shut first, the
    // handler returns without setting a status or body.
    if (answer->hold && !answer->hold->wait_turn(0)) return;
    response.status = answer->status;
    if (!answer->sse) {
      response.set_content(answer->body, answer->content_type);
      return;
    }
    // serve_stream sets the status from the script itself, so for a responder's stream the
    // script's status wins over the reply's.
    serve_stream(response, *answer->sse);
  }

  static void serve_stream(httplib::Response& response, const MockSseScript& script) {
    response.status = script.status;
    // The provider lambda is not mutable, so its chunk list and cursor live behind shared
    // pointers.
    auto chunks = std::make_shared<std::vector<std::string>>(stream_chunks(script));
    auto next = std::make_shared<std::size_t>(0);
    response.set_chunked_content_provider(
        "text/event-stream",
        [chunks, next, gate = script.gate, broken = script.break_connection](std::size_t, httplib::DataSink& sink) {
          // After the last chunk, break_connection returns false so the library drops the
          // connection instead of ending the chunked body.
          if (*next >= chunks->size()) {
            if (broken) return false;
            sink.done();
            return true;
          }
          // Blocks this worker thread until the chunk's turn, or ends the stream if the gate is
          // shut.
          if (gate && !gate->wait_turn(*next)) return false;
          if (!sink.write((*chunks)[*next].data(), (*chunks)[*next].size())) return false;
          ++*next;
          // Reports how many chunks have been written so far, which is what wait_written waits on.
          if (gate) gate->mark_written(*next);
          return true;
        });
  }

  void stop() {
    {
      std::lock_guard lock(mutex);
      // Gates are shut before http.stop so that workers blocked in wait_turn return and the
      // listener can be joined.
      for (const auto& gate : gates) gate->shut();
    }
    http.stop();
    if (listener.joinable()) listener.join();
  }
};

MockProviderServer::MockProviderServer() : MockProviderServer(Options{}) {}

MockProviderServer::MockProviderServer(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  impl_->http.set_socket_options([](int socket) {
    int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
  });
  const auto handler = [impl = impl_.get()](const httplib::Request& request, httplib::Response& response) {
    impl->handle(request, response);
  };
  // Catch-all patterns route every path to handle, which applies its own path and method checks.
  impl_->http.Get(".*", handler);
  impl_->http.Post(".*", handler);
  impl_->http.Put(".*", handler);
  impl_->http.Delete(".*", handler);
  // Binding before listening means port() is valid as soon as the constructor returns.
  impl_->port = impl_->http.bind_to_any_port("127.0.0.1");
  Impl* raw = impl_.get();
  raw->listener = std::thread([raw] {
    raw->http.listen_after_bind();
    // Set even when listening fails, so the wait below cannot spin forever.
    raw->listener_ended = true;
  });
  // stop() only takes effect once the accept loop runs.
  while (!raw->http.is_running() && !raw->listener_ended) std::this_thread::yield();
}

MockProviderServer::~MockProviderServer() { impl_->stop(); }

int MockProviderServer::port() const { return impl_->port; }

std::string MockProviderServer::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

void MockProviderServer::reply_json(const std::string& path, const core::Json& body, int status) {
  // The body is serialized now, so later changes to the Json do not affect the reply.
  impl_->queue(path, mock_scripts::Scripted{status, core::to_compact_json(body), "application/json", std::nullopt});
}

void MockProviderServer::reply_raw(const std::string& path, std::string body, int status, std::string content_type) {
  impl_->queue(path, mock_scripts::Scripted{status, std::move(body), std::move(content_type), std::nullopt});
}

void MockProviderServer::reply_sse(const std::string& path, MockSseScript script) {
  const int status = script.status;
  // The stream's status is kept both in the script and in the queued answer.
  impl_->queue(path, mock_scripts::Scripted{status, {}, "text/event-stream", std::move(script)});
}

void MockProviderServer::reply_held_json(const std::string& path, const core::Json& body,
                                         std::shared_ptr<MockChunkGate> gate, int status) {
  impl_->queue(path, mock_scripts::Scripted{status, core::to_compact_json(body), "application/json", std::nullopt,
                                            std::move(gate)});
}

void MockProviderServer::respond_with(const std::string& path, Responder responder) {
  std::lock_guard lock(impl_->mutex);
  if (responder) {
    impl_->responders[path] = std::move(responder);
  } else {
    impl_->responders.erase(path);
  }
}

// Returns a copy taken under the lock, safe to read while requests keep arriving.
std::vector<RecordedRequest> MockProviderServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

std::vector<std::string> MockProviderServer::violations() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<std::string> all;
  for (const RecordedRequest& request : impl_->log) {
    for (const std::string& violation : request.violations) {
      all.push_back(request.method + " " + request.path + ": " + violation);
    }
  }
  return all;
}

void MockProviderServer::wait_for_requests(std::size_t count) const {
  std::unique_lock lock(impl_->mutex);
  impl_->arrived.wait(lock, [&] { return impl_->log.size() >= count; });
}

bool MockProviderServer::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  // Returns the predicate's value, so it is true only if count requests had arrived when the wait
  // ended.
  return impl_->arrived.wait_for(lock, limit, [&] { return impl_->log.size() >= count; });
}

// Binds to port 0 so the system picks a free loopback port, reads the port back and closes the
// socket. The result is 0 if the bind or the read fails.
int closed_local_port() {
  const int socket_fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof(address);
  int port = 0;
  if (::bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      ::getsockname(socket_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(socket_fd);
  return port;
}

bool clear_proxy_environment() {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    ::unsetenv(name);
  }
  // The result is always true; only the side effect matters.
  return true;
}

}  // namespace talmosk::testing
