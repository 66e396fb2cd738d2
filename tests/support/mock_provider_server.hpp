// A strict mock of the provider APIs on 127.0.0.1, for tests of every layer
// that talks to a provider.
//
// One server plays either the cloud APIs (OpenAI chat completions, OpenAI
// Responses and Gemini content generation, plain and streamed, and both
// model lists) or a local OpenAI-compatible server (chat completions and its
// model list). Each request is checked strictly for its dialect: path and
// method, headers (the OpenAI key only as a Bearer header, the Gemini key
// only in `x-goog-api-key`, never in the URL, the local server without any
// key), the body's keys and shapes, tool rounds that answer calls made
// earlier in the same body, and the key order of local bodies. A request
// that breaks a rule is answered 400 and its violations are recorded.
//
// Replies are scripted per path (the path without its query), first in
// first out, or computed from the request by a responder set for the path
// (used once the path's queue is empty): a JSON body with a status, a raw body (for malformed JSON or
// odd content types), or a server-sent-events body that can use CRLF, leave
// off its final line feed or its [DONE] line, break off after some bytes,
// and be cut into chosen network chunks. A MockChunkGate holds each chunk
// until the test lets it go, so a test can look at a stream half-way
// without sleeping. A request with nothing scripted for its path is
// answered 500 and recorded as a violation.
//
// Every member function is safe from any thread; requests are served on the
// library's worker threads. The destructor opens every gate and stops the
// server, so a forgotten gate cannot hang a test.
#pragma once

#include <condition_variable>
#include <functional>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace talmosk::testing {

// The rules a request is checked by, picked from its method and path.
enum class MockDialect {
  OpenAiChat,       // POST /v1/chat/completions (cloud)
  OpenAiResponses,  // POST /v1/responses
  Gemini,           // POST /v1beta/models/<model>:generateContent or :streamGenerateContent?alt=sse
  LocalChat,        // POST /v1/chat/completions (local server)
  OpenAiModels,     // GET /v1/models (cloud)
  GeminiModels,     // GET /v1beta/models
  LocalModels,      // GET /v1/models (local server)
  Unknown,
};

// Lets the chunks of a scripted stream go one by one. The server waits
// before writing chunk i (counting from 0) until more than i chunks are
// released; the test can wait until a number of chunks have been written.
class MockChunkGate {
 public:
  // Lets `count` more chunks go.
  void release(std::size_t count = 1);

  // Lets every chunk go, now and later.
  void open();

  // Waits until `count` chunks have been written to the connection; false
  // when the gate was opened for shutdown before that.
  bool wait_written(std::size_t count);

  // Server side: waits until chunk `index` may go; false when the stream
  // should stop (the server is shutting down).
  bool wait_turn(std::size_t index);
  void mark_written(std::size_t count);
  void shut();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t released_ = 0;
  std::size_t written_ = 0;
  bool open_ = false;
  bool shut_ = false;
};

// A scripted server-sent-events body: each payload is written as
// "data: <payload>" followed by two line ends.
struct MockSseScript {
  std::vector<std::string> payloads;
  bool done_marker = true;          // a final "data: [DONE]" event
  std::string line_end = "\n";      // "\r\n" for CRLF streams
  bool final_line_feed = true;      // false: the body ends right after its last payload
  std::optional<std::size_t> truncate_at;  // the body ends after this many bytes
  bool break_connection = false;           // drop the connection instead of ending the body
  std::vector<std::size_t> chunk_cuts;     // byte offsets where a network chunk ends
  std::shared_ptr<MockChunkGate> gate;     // optional pacing of the chunks
  int status = 200;

  // The whole body as it is sent (before the truncation and the cuts).
  std::string body() const;
};

// One request as it arrived.
struct RecordedRequest {
  std::string method;
  std::string path;   // without the query
  std::string query;  // the raw query text, without "?"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  MockDialect dialect = MockDialect::Unknown;
  std::vector<std::string> violations;

  // The first header of that name (compared without regard to case).
  std::optional<std::string> header(std::string_view name) const;
  // The body parsed as JSON (null when it is not JSON).
  core::Json json() const;
};

// A reply a responder computed: a plain body, or a stream when `sse` is set.
struct MockReply {
  int status = 200;
  std::string body{};
  std::string content_type = "application/json";
  std::optional<MockSseScript> sse{};
};

class MockProviderServer {
 public:
  // Computes the reply to a request that passed the strict checks. Called
  // on the server's worker threads under the server's lock, one call per
  // request: it must not call back into the server.
  using Responder = std::function<MockReply(const RecordedRequest& request)>;

  enum class Kind { Cloud, Local };

  struct Options {
    Kind kind = Kind::Cloud;
    std::string openai_key = "sk-mock-openai";
    std::string gemini_key = "mock-gemini-key";
    // A local server's context window: a chat request whose prompt needs
    // more tokens is refused, as a llama.cpp server refuses a request that
    // exceeds its context size (an answer longer than the room left is cut
    // there, not refused). Tokens are counted the way the studio estimates
    // them (core::estimate_token_count per message, plus 4 for its framing).
    std::optional<std::uint64_t> context_window{};
  };

  MockProviderServer();
  explicit MockProviderServer(Options options);
  ~MockProviderServer();
  MockProviderServer(const MockProviderServer&) = delete;
  MockProviderServer& operator=(const MockProviderServer&) = delete;

  int port() const;
  std::string base_url() const;  // "http://127.0.0.1:<port>"

  // Queues a reply for the next request to `path`.
  void reply_json(const std::string& path, const core::Json& body, int status = 200);
  void reply_raw(const std::string& path, std::string body, int status = 200,
                 std::string content_type = "application/json");
  void reply_sse(const std::string& path, MockSseScript script);
  // Queues a JSON reply that is not sent, head included, until `gate` lets
  // its first chunk go (or the server stops): a server that accepted the
  // connection and stays silent.
  void reply_held_json(const std::string& path, const core::Json& body, std::shared_ptr<MockChunkGate> gate,
                       int status = 200);

  // Answers every request to `path` that finds its queue empty; an empty
  // responder takes the path's responder away.
  void respond_with(const std::string& path, Responder responder);

  // Copies of every request so far, in arrival order.
  std::vector<RecordedRequest> requests() const;

  // Every violation so far, each as "<METHOD> <path>: <rule>".
  std::vector<std::string> violations() const;

  // Waits until at least `count` requests have arrived.
  void wait_for_requests(std::size_t count) const;

  // The same with a guard for a client that died before sending them: false
  // when `limit` passes first, so the test fails instead of hanging.
  [[nodiscard]] bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A port on 127.0.0.1 that nothing listens on (bound, read and closed), for
// tests of a refused connection.
int closed_local_port();

// Unsets http_proxy, https_proxy and all_proxy in both letter cases, so the
// HTTP client of a test talks to 127.0.0.1 directly. Returns true, to be
// used as the initialiser of a namespace-scope constant in a test binary.
bool clear_proxy_environment();

// The rule set of a request, by server kind, method and path.
MockDialect mock_dialect_of(MockProviderServer::Kind kind, std::string_view method, std::string_view path);

// The strict checks of one request; empty when it follows every rule.
std::vector<std::string> check_mock_request(const RecordedRequest& request, const MockProviderServer::Options& options);

}  // namespace talmosk::testing
