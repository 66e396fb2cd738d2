/*
 * Tests for the shared provider HTTP client against a loopback httplib server that runs on its own
 * thread. They cover buffered and streamed exchanges, the reply size limit read from the
 * environment, refusal of headers that hold line breaks, cancelling through a shared abort flag,
 * transport failures and non-HTTP URLs, reuse of one client across threads, and the status text
 * helper.
 */
#include "provider/client/http_client.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <future>
#include <latch>
#include <thread>

#include "support/temp_dir.hpp"

namespace talmosk::provider {
namespace http_client_test {

// A loopback server for one test; handlers are added before start().
class LoopbackServer {
 public:
  // stop comes first because listen_after_bind blocks until the server stops. Without it the join
  // would never return.
  ~LoopbackServer() {
    server.stop();
    if (thread_.joinable()) thread_.join();
  }
  void start() {
    // Allows one request per connection, so each exchange gets its own connection.
    server.set_keep_alive_max_count(1);
    // Takes any free port on loopback, then spins until the listener runs so the first request
    // cannot race it.
    port_ = server.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::yield();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // Public so that tests can register handlers before start.
  httplib::Server server;

 private:
  int port_ = 0;
  std::thread thread_;
};

// Asks the accessor for the shared client on every call and records a failure if none is
// available.
std::shared_ptr<const ProviderHttpClient> client() {
  auto shared = get_provider_http_client();
  EXPECT_TRUE(shared) << shared.error();
  return *shared;
}

TEST(ProviderHttpClient, SendsAndStreamsExchanges) {
  LoopbackServer loopback;
  loopback.server.Post("/echo", [](const httplib::Request& request, httplib::Response& response) {
    // A 503 still comes back as a successful send carrying status and body, so an HTTP error
    // status alone does not make the exchange fail.
    response.status = 503;
    response.set_content(request.get_header_value("X-Probe") + ":" + request.body, "text/plain");
  });
  loopback.server.Get("/stream", [](const httplib::Request&, httplib::Response& response) {
    // Sent as two chunked pieces. The stream callback gets the status with each piece, and the
    // pieces joined must equal both writes.
    response.set_chunked_content_provider("text/event-stream", [](size_t, httplib::DataSink& sink) {
      sink.write("data: 1\n", 8);
      sink.write("data: 2\n", 8);
      sink.done();
      return true;
    });
  });
  loopback.start();

  auto echoed = client()->send({.url = loopback.url("/echo"), .headers = {{"X-Probe", "p"}}, .body = "hello"}, nullptr);
  ASSERT_TRUE(echoed) << echoed.error().message;
  EXPECT_EQ(echoed->status, 503);
  EXPECT_EQ(echoed->body, "p:hello");

  std::string received;
  long seen_status = 0;
  auto streamed = client()->stream({.method = "GET", .url = loopback.url("/stream")}, nullptr,
                                   [&](long status, std::string_view piece) {
                                     seen_status = status;
                                     received.append(piece);
                                     return true;
                                   });
  ASSERT_TRUE(streamed) << streamed.error().message;
  // A stream that completes yields the status as its value.
  EXPECT_EQ(*streamed, 200);
  EXPECT_EQ(seen_status, 200);
  EXPECT_EQ(received, "data: 1\ndata: 2\n");
}

// A body past the reply limit ends the exchange, buffered or streamed,
// before the piece that crossed it is kept; one at the limit passes whole.
TEST(ProviderHttpClient, ReplyBodiesAreLimited) {
  LoopbackServer loopback;
  // Four chunks of 64 bytes make a body of 256 bytes.
  loopback.server.Get("/big", [](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
      const std::string piece(64, 'x');
      for (int i = 0; i < 4; ++i) sink.write(piece.data(), piece.size());
      sink.done();
      return true;
    });
  });
  loopback.start();
  const HttpRequest big{.method = "GET", .url = loopback.url("/big")};
  {
    // A limit equal to the body size lets the whole 256 bytes through.
    testing::ScopedEnv limit(std::string(kReplyByteLimitEnv), "256");
    auto whole = client()->send(big, nullptr);
    ASSERT_TRUE(whole) << whole.error().message;
    EXPECT_EQ(whole->body.size(), 256U);
  }
  // The padded value is still read as 100. The buffered failure keeps status 200 because the reply
  // head had already arrived.
  testing::ScopedEnv limit(std::string(kReplyByteLimitEnv), " 100 ");
  const std::string expected = "The reply is larger than the limit of 100 bytes (TAL_MOSK_PROVIDER_REPLY_MAX_BYTES).";
  auto buffered = client()->send(big, nullptr);
  ASSERT_FALSE(buffered);
  EXPECT_EQ(buffered.error().message, expected);
  EXPECT_EQ(buffered.error().status, 200);
  std::size_t sunk = 0;
  auto streamed = client()->stream(big, nullptr, [&](long, std::string_view piece) {
    sunk += piece.size();
    return true;
  });
  ASSERT_FALSE(streamed);
  EXPECT_EQ(streamed.error().message, expected);
  // Only an upper bound is checked, since the pieces the callback receives need not match the
  // server's chunks.
  EXPECT_LE(sunk, 100U);

  // Zero, negative, suffixed or empty values fall back to the default limit.
  for (const char* invalid : {"0", "-5", "12kb", ""}) {
    testing::ScopedEnv bad(std::string(kReplyByteLimitEnv), invalid);
    EXPECT_EQ(read_reply_byte_limit(), kDefaultReplyByteLimit) << invalid;
  }
}

TEST(ProviderHttpClient, RefusesLineBreaksInHeadersBeforeSending) {
  LoopbackServer loopback;
  int requests = 0;
  loopback.server.Post("/x", [&](const httplib::Request&, httplib::Response&) { ++requests; });
  loopback.start();
  // One header value holds CRLF and one header name holds LF. Each is refused without echoing the
  // value, with no "Bearer" in the message, and the handler count of 0 shows nothing was sent.
  for (const HttpHeader& header : {HttpHeader{"Authorization", "Bearer k\r\nX-Evil: 1"},
                                   HttpHeader{"X-A\nB", "v"}}) {
    auto sent = client()->send({.url = loopback.url("/x"), .headers = {header}}, nullptr);
    ASSERT_FALSE(sent);
    EXPECT_NE(sent.error().message.find("holds a line break"), std::string::npos);
    EXPECT_EQ(sent.error().message.find("Bearer"), std::string::npos);
  }
  EXPECT_EQ(requests, 0);
}

TEST(ProviderHttpClient, AbortEndsAnExchangeInFlight) {
  LoopbackServer loopback;
  // arrived makes sure the request is inside the handler before abort is set, and release holds
  // the reply back so it cannot arrive first. release is counted down only after the outcome is
  // read, which lets the handler finish so the destructor's stop and join can complete.
  std::latch arrived(1);
  std::latch release(1);
  loopback.server.Post("/slow", [&](const httplib::Request&, httplib::Response& response) {
    arrived.count_down();
    release.wait();
    response.set_content("late", "text/plain");
  });
  loopback.start();

  auto abort = std::make_shared<std::atomic<bool>>(false);
  // The flag is shared with the client while the send runs on another thread.
  auto call = std::async(std::launch::async, [&] { return client()->send({.url = loopback.url("/slow")}, abort); });
  arrived.wait();
  abort->store(true);
  auto outcome = call.get();
  release.count_down();
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().aborted);
  EXPECT_EQ(outcome.error().message, kProviderAbortedText);
}

TEST(ProviderHttpClient, TransportFailuresAndTheSharedClient) {
  // Two concurrent first calls must get the very same client instance.
  auto first = std::async(std::launch::async, [] { return get_provider_http_client(); });
  auto second = get_provider_http_client();
  ASSERT_TRUE(second);
  EXPECT_EQ(first.get()->get(), second->get());

  LoopbackServer closed;
  closed.start();
  const std::string url = closed.url("/gone");
  // The port was bound and then closed, so the connection fails before any reply head.
  // head_received false sets this apart from failures after the head, such as the limit error with
  // status 200.
  closed.server.stop();
  auto refused = client()->send({.url = url}, nullptr);
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().head_received);
  EXPECT_FALSE(refused.error().message.empty());

  // A URL that is not HTTP is refused.
  auto unsupported = client()->send({.url = "file:///etc/passwd"}, nullptr);
  EXPECT_FALSE(unsupported);

  // Known codes gain their reason phrase, while an unknown code such as 299 stays a bare number.
  EXPECT_EQ(http_status_text(503), "503 Service Unavailable");
  EXPECT_EQ(http_status_text(404), "404 Not Found");
  EXPECT_EQ(http_status_text(299), "299");
}

}  // namespace http_client_test
}  // namespace talmosk::provider
