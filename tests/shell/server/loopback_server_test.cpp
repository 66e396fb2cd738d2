#include "shell/server/loopback_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "core/json_reply.hpp"
#include "platform/browser_downloads.hpp"
#include "fixture_assets.hpp"
#include "runtime/event_bus.hpp"
#include "shell/server/asset_service.hpp"
#include "shell/server/content_security_policy.hpp"
#include "shell/server/event_stream.hpp"
#include "shell/server/launch_page.hpp"
#include "shell/server/shell_operations.hpp"
#include "support/sse_stream_reader.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::shell {
namespace loopback_server_test {

using core::Json;
using testing::StreamReader;

// The commands of the test sink: how each one answers its invocation.
void answer_test_command(Invocation&& invocation, std::vector<Invocation>& parked) {
  const std::string& name = invocation.command;
  if (is_shell_operation(name)) return handle_shell_operation(std::move(invocation));
  if (name == "echo") return invocation.reply.resolve(Json{{"command", name}, {"payload", invocation.payload}});
  if (name == "written") {  // the reply written by the command itself: the payload's text
    return invocation.reply.answer(core::JsonReply::written(core::to_compact_json(invocation.payload)));
  }
  if (name == "fail") return invocation.reply.reject("boom");
  if (name == "drop") return;  // released unanswered
  if (name == "later") {
    std::thread([reply = invocation.reply] { reply.resolve(Json("from another thread")); }).detach();
    return;
  }
  if (name == "park") return parked.push_back(std::move(invocation));  // never answered while the test runs
  invocation.reply.reject("Command " + name + " not found");
}

class LoopbackServerTest : public ::testing::Test {
 protected:
  void SetUp() override { start_server({}); }

  void start_server(LoopbackServerOptions options) {
    server_.reset();
    options.sink = [this](Invocation invocation) {
      std::lock_guard<std::mutex> lock(mutex_);
      received_.push_back(invocation.command);
      answer_test_command(std::move(invocation), parked_);
      if (!parked_.empty() && !parked_signalled_) {
        parked_signalled_ = true;
        parked_latch_.count_down();
      }
    };
    if (!options.assets) options.assets = &test_fixture_assets();
    auto started = LoopbackServer::start(std::move(options));
    ASSERT_TRUE(started.has_value()) << started.error();
    server_ = std::move(*started);
  }

  httplib::Client client() const {
    httplib::Client http("127.0.0.1", server_->port());
    http.set_decompress(false);  // see exactly what the server sent
    return http;
  }

  httplib::Headers token_headers() const { return {{"X-Tal-Mosk-Token", server_->token()}}; }

  httplib::Result invoke(const std::string& body, httplib::Headers headers) {
    return client().Post("/__shell/invoke", headers, body, "application/json");
  }

  std::vector<std::string> received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

  std::mutex mutex_;
  std::vector<std::string> received_;
  std::vector<Invocation> parked_;
  bool parked_signalled_ = false;
  std::latch parked_latch_{1};
  std::unique_ptr<LoopbackServer> server_;  // last: stopped before the sink's state goes away
};

void expect_no_cors(const httplib::Response& response) {
  for (const auto& [name, value] : response.headers) {
    EXPECT_FALSE(name.starts_with("Access-Control-")) << name << ": " << value;
  }
}

TEST_F(LoopbackServerTest, TheLaunchAddressSetsTheSessionCookieAndRedirects) {
  const std::string origin = server_->origin();
  EXPECT_EQ(origin, "http://127.0.0.1:" + std::to_string(server_->port()));
  EXPECT_EQ(server_->launch_url(), origin + "/?token=" + server_->token());
  EXPECT_EQ(server_->token().size(), 64u);

  auto launched = client().Get("/?token=" + server_->token());
  ASSERT_TRUE(launched);
  EXPECT_EQ(launched->status, 303);
  EXPECT_EQ(launched->get_header_value("Location"), "/");
  const std::string cookie = launched->get_header_value("Set-Cookie");
  const std::string name = "tal_mosk_session_" + std::to_string(server_->port()) + "=";
  ASSERT_TRUE(cookie.starts_with(name)) << cookie;
  EXPECT_TRUE(cookie.ends_with("; Path=/; HttpOnly; SameSite=Strict")) << cookie;
  EXPECT_EQ(cookie.find(server_->token()), std::string::npos) << "the cookie is a session of its own";
  auto again = client().Get("/?token=" + server_->token());
  ASSERT_TRUE(again);
  EXPECT_NE(again->get_header_value("Set-Cookie"), cookie) << "each exchange opens its own session";

  // The cookie alone then opens the shell's endpoints.
  const std::string pair = cookie.substr(0, cookie.find(';'));
  auto invoked = invoke(R"({"cmd":"echo","args":{}})", {{"Cookie", "theme=light; " + pair}});
  ASSERT_TRUE(invoked);
  EXPECT_EQ(invoked->status, 200);

  auto wrong = client().Get("/?token=0123");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 403);
  EXPECT_FALSE(wrong->has_header("Set-Cookie"));
}

// The address handed to the browser's command line holds a one-time code,
// never the session token: its first use sets the cookie, then it is void.
TEST_F(LoopbackServerTest, TheOneTimeAddressOpensTheStudioOnce) {
  const std::string url = server_->one_time_launch_url();
  const std::string prefix = server_->origin() + "/?token=";
  ASSERT_TRUE(url.starts_with(prefix));
  const std::string code = url.substr(prefix.size());
  EXPECT_EQ(code.size(), 64u);
  EXPECT_NE(code, server_->token());
  EXPECT_NE(server_->one_time_launch_url(), url) << "every address has its own code";

  auto first = client().Get("/?token=" + code);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 303);
  const std::string cookie = first->get_header_value("Set-Cookie");
  EXPECT_EQ(cookie.find(server_->token()), std::string::npos);
  auto with_cookie = invoke(R"({"cmd":"echo","args":{}})", {{"Cookie", cookie.substr(0, cookie.find(';'))}});
  ASSERT_TRUE(with_cookie);
  EXPECT_EQ(with_cookie->status, 200);
  auto again = client().Get("/?token=" + code);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 403);
  EXPECT_FALSE(again->has_header("Set-Cookie"));
  auto as_token = invoke(R"({"cmd":"echo","args":{}})", {{"X-Tal-Mosk-Token", code}});
  ASSERT_TRUE(as_token);
  EXPECT_EQ(as_token->status, 403) << "a code is no token";
}

// The one-time address reaches the browser through a page only the user can
// read, in a folder only the user can enter; the opener's command line names
// the page alone. The page goes with its folder when the object ends.
TEST_F(LoopbackServerTest, TheLaunchPageIsPrivateAndForwardsToTheOneTimeAddress) {
  testing::TempDir parent;
  const std::string url = server_->one_time_launch_url();
  std::filesystem::path folder;
  {
    auto page = LaunchPage::write(url, parent.path());
    ASSERT_TRUE(page) << page.error();
    const std::filesystem::path& path = (*page)->path();
    folder = path.parent_path();
    EXPECT_EQ(folder.parent_path(), parent.path());
    EXPECT_EQ(path.string().find(url.substr(url.find("token=") + 6)), std::string::npos);
    EXPECT_EQ(std::filesystem::status(path).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(std::filesystem::status(folder).permissions(), std::filesystem::perms::owner_all);
    const std::string html = testing::read_file(path);
    EXPECT_NE(html.find("<meta http-equiv=\"refresh\" content=\"0; url=" + url + "\">"), std::string::npos) << html;
  }
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(LoopbackServerTest, ShellRequestsAreCheckedBeforeAnythingRuns) {
  const std::string port = std::to_string(server_->port());
  const std::string token = server_->token();
  struct Case {
    std::string name;
    httplib::Headers headers;
    int status;
    std::string error;
  };
  const std::vector<Case> cases{
      {"header token", {{"X-Tal-Mosk-Token", token}}, 200, ""},
      {"localhost", {{"X-Tal-Mosk-Token", token}, {"Host", "localhost:" + port}}, 200, ""},
      {"own origin", {{"X-Tal-Mosk-Token", token}, {"Origin", "http://127.0.0.1:" + port}}, 200, ""},
      {"no token", {}, 403, "Missing or invalid token."},
      {"wrong token", {{"X-Tal-Mosk-Token", std::string(64, '0')}}, 403, "Missing or invalid token."},
      {"rebound host", {{"X-Tal-Mosk-Token", token}, {"Host", "evil.example:" + port}}, 403, "Host not allowed."},
      {"other port", {{"X-Tal-Mosk-Token", token}, {"Host", "127.0.0.1:1"}}, 403, "Host not allowed."},
      {"foreign origin", {{"X-Tal-Mosk-Token", token}, {"Origin", "http://evil.example"}}, 403, "Origin not allowed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = received().size();
    auto response = invoke(R"({"cmd":"echo"})", c.headers);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, c.status);
    expect_no_cors(*response);
    if (c.status == 200) continue;
    EXPECT_EQ(response->body, Json({{"ok", false}, {"error", c.error}}).dump());
    EXPECT_EQ(received().size(), before) << "a refused request reached the sink";
  }
  // The event stream is guarded the same way.
  auto stream = client().Get("/__shell/events", httplib::Headers{{"Origin", "http://evil.example"}});
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->status, 403);
}

TEST_F(LoopbackServerTest, InvocationsAnswerWithOkOrError) {
  struct Case {
    std::string body;
    int status;
    Json reply;
  };
  const std::vector<Case> cases{
      {R"({"cmd":"echo","args":{"projectId":"p1","n":1.0}})", 200,
       {{"ok", true}, {"value", {{"command", "echo"}, {"payload", {{"n", 1.0}, {"projectId", "p1"}}}}}}},
      {R"({"cmd":"echo"})", 200, {{"ok", true}, {"value", {{"command", "echo"}, {"payload", nullptr}}}}},
      {R"({"cmd":"fail","args":{}})", 200, {{"ok", false}, {"error", "boom"}}},
      {R"({"cmd":"later"})", 200, {{"ok", true}, {"value", "from another thread"}}},
      {R"({"cmd":"drop"})", 200, {{"ok", false}, {"error", "Command drop ended without an answer."}}},
      {R"({"cmd":"plugin:window|is_maximized","args":{"label":"main"}})", 200, {{"ok", true}, {"value", false}}},
      {R"({"cmd":""})", 400, {{"ok", false}, {"error", "The invoke request names no command (\"cmd\")."}}},
      {R"({"args":{}})", 400, {{"ok", false}, {"error", "The invoke request names no command (\"cmd\")."}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto response = invoke(c.body, token_headers());
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(response->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(core::parse_json(response->body), c.reply);
  }
  auto broken = invoke("{\"cmd\":", token_headers());
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->status, 400);
  EXPECT_TRUE(core::string_at(*core::parse_json(broken->body), "error")->starts_with("The invoke request is not JSON: "));
}

// A large answer goes out as its exact compact text, uncompressed even when
// the client accepts compression, and a kept-alive connection carries the
// next invoke; a reply the command wrote itself goes out in the same bytes
// as the value it stands for.
TEST_F(LoopbackServerTest, AnswersTravelUncompressedAsCompactText) {
  const Json args{{"text", std::string(200'000, 'w') + " \u00e9\n\"q\""}, {"n", 2.5}};
  httplib::Headers headers = token_headers();
  headers.emplace("Accept-Encoding", "gzip, deflate, br");
  httplib::Client http = client();
  http.set_keep_alive(true);
  const std::vector<std::pair<std::string, Json>> commands{
      {"echo", {{"command", "echo"}, {"payload", args}}},
      {"written", args},
  };
  for (const auto& [command, value] : commands) {
    const std::string body = core::to_compact_json(Json{{"cmd", command}, {"args", args}});
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(command + " round " + std::to_string(round));
      auto response = http.Post("/__shell/invoke", headers, body, "application/json");
      ASSERT_TRUE(response);
      EXPECT_EQ(response->status, 200);
      EXPECT_FALSE(response->has_header("Content-Encoding"));
      EXPECT_EQ(response->get_header_value("Content-Type"), "application/json");
      EXPECT_EQ(response->body, core::to_compact_json(Json{{"ok", true}, {"value", value}}));
    }
  }
}

TEST_F(LoopbackServerTest, BodiesOverTheLimitAreRefused) {
  start_server({.max_request_bytes = 1024});
  const std::string body = R"({"cmd":"echo","args":{"text":")" + std::string(2000, 'x') + "\"}}";
  auto response = invoke(body, token_headers());
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 413);
  EXPECT_EQ(core::parse_json(response->body),
            Json({{"ok", false}, {"error", "The request body is larger than the limit of 1024 bytes."}}));
  EXPECT_TRUE(received().empty());
}

// A raw connection to the server, for requests the library's client will not
// frame: it sends what it is given without blocking (a refused body is not
// read by the server, so what does not fit the socket is simply dropped) and
// reads one whole response.
class RawConnection {
 public:
  explicit RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawConnection() { ::close(fd_); }
  bool connected() const { return connected_; }
  int fd() const { return fd_; }

  // Sends as much of `bytes` as the socket takes now; answers whether all went.
  bool send_some(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  // The status line and the body of the next response (its Content-Length
  // bytes), or what arrived before the connection ended.
  std::pair<std::string, std::string> read_response() {
    std::string text;
    char buffer[4096];
    std::size_t head_end = std::string::npos;
    std::size_t want = std::string::npos;
    while (want == std::string::npos || text.size() < want) {
      const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      text.append(buffer, static_cast<std::size_t>(got));
      if (head_end == std::string::npos && (head_end = text.find("\r\n\r\n")) != std::string::npos) {
        const auto length_at = text.find("Content-Length: ");
        const std::size_t length = length_at < head_end ? std::stoul(text.substr(length_at + 16)) : 0;
        want = head_end + 4 + length;
      }
    }
    if (head_end == std::string::npos) return {text, ""};
    return {text.substr(0, text.find("\r\n")), text.substr(head_end + 4)};
  }

 private:
  int fd_;
  bool connected_ = false;
};

std::string chunk(std::string_view data) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return std::string(size) + std::string(data) + "\r\n";
}

// A chunked body is counted whatever its framing: past the limit it is
// refused before the command runs, within it the command runs as usual.
TEST_F(LoopbackServerTest, ChunkedBodiesObeyTheLimitToo) {
  start_server({.max_request_bytes = 16 * 1024});
  const std::string head = "POST /__shell/invoke HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_->port()) +
                           "\r\nX-Tal-Mosk-Token: " + server_->token() +
                           "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
  {
    RawConnection connection(server_->port());
    ASSERT_TRUE(connection.connected());
    ASSERT_TRUE(connection.send_some(head + chunk(R"({"cmd":"echo","args":{"text":")")));
    const std::string filler = chunk(std::string(4096, 'x'));
    for (int i = 0; i < 64 && connection.send_some(filler); ++i) {
    }
    auto [status, body] = connection.read_response();
    EXPECT_EQ(status, "HTTP/1.1 413 Payload Too Large");
    EXPECT_EQ(core::parse_json(body),
              Json({{"ok", false}, {"error", "The request body is larger than the limit of 16384 bytes."}}));
  }
  EXPECT_TRUE(received().empty());

  RawConnection connection(server_->port());
  ASSERT_TRUE(connection.connected());
  ASSERT_TRUE(connection.send_some(head + chunk(R"({"cmd":"echo",)") + chunk(R"("args":{"n":1}})") + "0\r\n\r\n"));
  auto [status, body] = connection.read_response();
  EXPECT_EQ(status, "HTTP/1.1 200 OK");
  EXPECT_EQ(core::parse_json(body), Json({{"ok", true}, {"value", {{"command", "echo"}, {"payload", {{"n", 1}}}}}}));
}

// A refused request's body is never read, so the connection closes after the
// refusal: the next request on it would otherwise be read from that body.
TEST_F(LoopbackServerTest, ARefusedRequestClosesItsConnection) {
  start_server({});
  const std::string body = R"({"cmd":"echo","args":{"n":1}})";
  const auto request = [&](std::string_view token) {
    return "POST /__shell/invoke HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_->port()) +
           "\r\nX-Tal-Mosk-Token: " + std::string(token) + "\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  RawConnection connection(server_->port());
  ASSERT_TRUE(connection.connected());
  ASSERT_TRUE(connection.send_some(request(std::string(64, '0')) + request(server_->token())));
  auto [status, refusal] = connection.read_response();
  EXPECT_EQ(status, "HTTP/1.1 403 Forbidden");
  auto [next_status, next_body] = connection.read_response();
  EXPECT_EQ(next_status, "");  // closed: the pipelined request is not served
  EXPECT_TRUE(received().empty());
}


// Local peers that open connections and never finish their request heads
// hold no worker: the page's invoke is answered while they wait.
TEST_F(LoopbackServerTest, PeersThatNeverFinishTheirHeadsCannotStarveThePage) {
  start_server({.worker_threads = 4, .max_waiting_heads = 32});
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < 100; ++i) {
    slow.push_back(std::make_unique<RawConnection>(server_->port()));
    ASSERT_TRUE(slow.back()->connected());
    if (i % 2 == 0) {
      ASSERT_TRUE(slow.back()->send_some("POST /__shell/invoke HTTP/1.1\r\nHo"));
    }
  }
  auto response = invoke(R"({"cmd":"echo","args":{}})", token_headers());
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(received(), std::vector<std::string>{"echo"});
}

// Peers that declare a large body for a page and send it a byte at a time
// hold no worker: a page takes no body, so each is refused from its head and
// closed, and invokes are answered at once while every worker could have
// been taken.
TEST_F(LoopbackServerTest, SlowBodiesSentToPagesAreRefusedBeforeTheyAreRead) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server_->port()) + "\r\n";
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < 64; ++i) {
    slow.push_back(std::make_unique<RawConnection>(server_->port()));
    ASSERT_TRUE(slow.back()->connected());
    ASSERT_TRUE(slow.back()->send_some("POST /index.html HTTP/1.1\r\n" + host + "Content-Length: 1000000\r\n\r\nx"));
  }
  // A peer holding a worker would hold it for the 5 s I/O timeout, so an
  // invoke that waited for a free worker would take at least that long. The
  // bound sits far below it and far above what a loaded machine adds, so it
  // tells the two apart without depending on the machine's speed.
  for (int i = 0; i < 6; ++i) {
    const auto started = std::chrono::steady_clock::now();
    auto response = invoke(R"({"cmd":"echo","args":{}})", token_headers());
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(response) << i;
    EXPECT_EQ(response->status, 200);
    EXPECT_LT(took, std::chrono::seconds(2)) << i;
  }
  for (auto& peer : slow) {
    auto [status, body] = peer->read_response();
    EXPECT_EQ(status, "HTTP/1.1 405 Method Not Allowed");
    EXPECT_EQ(peer->read_response().first, "") << "closed after the refusal";
  }

  RawConnection fetch(server_->port());
  ASSERT_TRUE(fetch.connected());
  ASSERT_TRUE(fetch.send_some("GET /index.html HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n1\r\n"));
  EXPECT_EQ(fetch.read_response().first, "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(received(), std::vector<std::string>(6, "echo"));
}

// Reading a request has one deadline for the whole of it: a body whose bytes
// each arrive well within the I/O timeout is still cut off there.
TEST_F(LoopbackServerTest, ABodyThatTricklesIsCutOffAtTheRequestDeadline) {
  start_server({.request_deadline = std::chrono::milliseconds(300)});
  RawConnection connection(server_->port());
  ASSERT_TRUE(connection.connected());
  ASSERT_TRUE(connection.send_some("POST /__shell/invoke HTTP/1.1\r\nHost: 127.0.0.1:" +
                                   std::to_string(server_->port()) + "\r\nX-Tal-Mosk-Token: " + server_->token() +
                                   "\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{"));
  std::atomic<bool> answered{false};
  std::thread trickle([&] {
    for (int i = 0; i < 400 && !answered; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (!connection.send_some(" ")) return;
    }
  });
  const auto started = std::chrono::steady_clock::now();
  auto [status, body] = connection.read_response();
  answered = true;
  const auto took = std::chrono::steady_clock::now() - started;
  trickle.join();
  EXPECT_EQ(status, "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(core::parse_json(body), Json({{"ok", false}, {"error", "The request body could not be read."}}));
  // Without the deadline the read would last the 20 s of trickling and then
  // the I/O timeout; the bound sits far above what a loaded machine adds to
  // the 300 ms.
  EXPECT_LT(took, std::chrono::seconds(10)) << "cut off at the deadline, not after the trickle";
  EXPECT_TRUE(received().empty());
}

// Open event streams have workers of their own: with as many streams open as
// there are invoke workers, invokes are still answered.
TEST_F(LoopbackServerTest, OpenEventStreamsNeverHoldTheInvokeWorkers) {
  start_server({.worker_threads = 4, .stream_threads = 6});
  std::vector<std::unique_ptr<StreamReader>> readers;
  for (int i = 0; i < 6; ++i) {
    readers.push_back(std::make_unique<StreamReader>(server_->port(), token_headers()));
    ASSERT_TRUE(readers.back()->wait_for(StreamReader::kOpened));
  }
  for (int i = 0; i < 8; ++i) {
    auto response = invoke(R"({"cmd":"echo","args":{}})", token_headers());
    ASSERT_TRUE(response) << i;
    EXPECT_EQ(response->status, 200) << i;
  }
  server_->stop();
  for (auto& reader : readers) reader->join();
}

TEST_F(LoopbackServerTest, TheEventStreamDeliversEmittedEventsUncompressedAndEndsOnStop) {
  // A browser offers every compression it knows; frames must still go out at once.
  StreamReader reader(server_->port(),
                      {{"X-Tal-Mosk-Token", server_->token()}, {"Accept-Encoding", "gzip, deflate, br"}});
  ASSERT_TRUE(reader.wait_for(StreamReader::kOpened));
  runtime::emit_event("chat-stream-chunk", Json{{"runId", "r1"}, {"delta", "Hello"}});
  const std::string frame = "event: chat-stream-chunk\ndata: {\"delta\":\"Hello\",\"runId\":\"r1\"}\n\n";
  EXPECT_TRUE(reader.wait_for(frame)) << reader.text();
  server_->stop();
  reader.join();
  EXPECT_TRUE(reader.ended());
}

TEST_F(LoopbackServerTest, HeartbeatsNoticeAClientThatHungUp) {
  // Two workers and no quiet interval: the stream of a vanished client must
  // end and give its worker back, or the second live stream never opens.
  start_server({.worker_threads = 2, .heartbeat_interval = std::chrono::milliseconds(0)});
  const httplib::Headers headers{{"X-Tal-Mosk-Token", server_->token()}};
  {
    StreamReader gone(server_->port(), headers, /*hang_up_after_opening=*/true);
    ASSERT_TRUE(gone.wait_for(StreamReader::kOpened));
  }
  StreamReader first(server_->port(), headers);
  StreamReader second(server_->port(), headers);
  EXPECT_TRUE(first.wait_for(StreamReader::kOpened));
  EXPECT_TRUE(second.wait_for(StreamReader::kOpened));
  EXPECT_TRUE(first.wait_for(kHeartbeatFrame));
  server_->stop();
}

TEST_F(LoopbackServerTest, StopAnswersInvocationsStillWaitingForTheirCommand) {
  std::optional<httplib::Result> response;
  std::thread caller([&] {
    httplib::Client http("127.0.0.1", server_->port());
    response.emplace(http.Post("/__shell/invoke", token_headers(), R"({"cmd":"park"})", "application/json"));
  });
  parked_latch_.wait();
  server_->stop();
  caller.join();
  ASSERT_TRUE(response && *response);
  EXPECT_EQ((*response)->status, 503);
  EXPECT_EQ((*response)->body, Json({{"ok", false}, {"error", "The studio is shutting down."}}).dump());
}

TEST_F(LoopbackServerTest, PagesCarryThePolicyAndEveryRouteLoadsThePage) {
  const std::string page = testing::read_file(fixture_dist_dir() / "index.html");
  const std::vector<std::string_view> hashes{kFixtureScriptHash};
  for (const char* path : {"/", "/index.html", "/projects/42/chapters", "/docs"}) {
    SCOPED_TRACE(path);
    auto response = client().Get(path);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, page);
    EXPECT_EQ(response->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(response->get_header_value("Content-Security-Policy"), content_security_policy(hashes));
    expect_no_cors(*response);
  }
  auto icon = client().Get("/icons/icon.svg");
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->get_header_value("Content-Type"), "image/svg+xml");
  EXPECT_EQ(icon->body, testing::read_file(fixture_dist_dir() / "icons/icon.svg"));
  EXPECT_FALSE(icon->has_header("Content-Security-Policy"));
  EXPECT_FALSE(icon->has_header("Content-Encoding"));

  auto unknown = client().Get("/__shell/nothing", token_headers());
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
}

TEST_F(LoopbackServerTest, AnOfferedDownloadIsServedOnceBehindTheTokenUnderItsName) {
  testing::TempDir dir;
  const std::filesystem::path book = dir / "Stolz und Vorurteil \xC3\xA4.epub";
  testing::write_file(book, std::string("PK\x03\x04 book bytes") + std::string(200'000, 'b'));
  const Json offer = platform::offer_browser_download(book);
  const std::string url = offer["url"];
  ASSERT_TRUE(url.starts_with("/__shell/download/")) << url;
  EXPECT_EQ(offer["fileName"], "Stolz und Vorurteil \xC3\xA4.epub");

  // Without the token nothing is sent, and the offer is not spent.
  auto refused = client().Get(url);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  auto head = client().Head(url, token_headers());
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 405) << "a HEAD would spend the offer without sending it";

  auto fetched = client().Get(url, token_headers());
  ASSERT_TRUE(fetched);
  EXPECT_EQ(fetched->status, 200);
  EXPECT_EQ(fetched->body, testing::read_file(book));
  EXPECT_EQ(fetched->get_header_value("Content-Type"), "application/epub+zip");
  // The client reads the header with its percent escapes decoded (their exact text is the disposition's own test).
  EXPECT_EQ(fetched->get_header_value("Content-Disposition"),
            "attachment; filename=\"Stolz und Vorurteil _.epub\"; filename*=UTF-8''Stolz und Vorurteil \xC3\xA4.epub");
  EXPECT_EQ(fetched->get_header_value("Cache-Control"), "no-store");
  EXPECT_EQ(fetched->get_header_value("X-Content-Type-Options"), "nosniff");
  expect_no_cors(*fetched);

  for (const std::string& gone : {url, std::string("/__shell/download/not-an-offer")}) {
    auto again = client().Get(gone, token_headers());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 404) << gone;
    EXPECT_EQ(Json::parse(again->body)["error"], "This download is no longer available: export the file again.");
  }
  // A file removed after it was offered is not there to send either.
  const Json removed = platform::offer_browser_download(dir / "gone.txt");
  auto missing = client().Get(removed["url"].get<std::string>(), token_headers());
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  // Nor is what a link swapped in at the offered name leads to.
  testing::write_file(dir / "x.txt", "the chapters");
  testing::write_file(dir / "victim.txt", "the victim's own text");
  const Json swapped = platform::offer_browser_download(dir / "x.txt");
  std::filesystem::remove(dir / "x.txt");
  std::filesystem::create_symlink(dir / "victim.txt", dir / "x.txt");
  auto linked = client().Get(swapped["url"].get<std::string>(), token_headers());
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->status, 404);
  EXPECT_EQ(linked->body.find("victim"), std::string::npos);
}

TEST_F(LoopbackServerTest, FilesTravelAsStoredBrotliWhenAccepted) {
  for (const char* path : {"/assets/app-1a2b.js", "/icons/icon.svg", "/"}) {
    SCOPED_TRACE(path);
    auto response = client().Get(path, httplib::Headers{{"Accept-Encoding", "gzip, deflate, br"}});
    ASSERT_TRUE(response);
    EXPECT_EQ(response->get_header_value("Content-Encoding"), "br");
    EXPECT_EQ(response->get_header_value_count("Content-Encoding"), 1u);
    const EmbeddedAsset* asset = find_asset(test_fixture_assets(), path);
    EXPECT_EQ(response->body, asset->brotli);
  }
}

TEST_F(LoopbackServerTest, WithoutAFrontEndThePageSaysSo) {
  static const AssetTable kEmpty{};
  start_server({.assets = &kEmpty});
  for (const char* path : {"/", "/projects/1"}) {
    auto response = client().Get(path);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_NE(response->body.find("the front end was not built"), std::string::npos) << response->body;
  }
}

TEST_F(LoopbackServerTest, ABusyPortIsAnError) {
  auto second = LoopbackServer::start({.port = server_->port(), .sink = [](Invocation) {}});
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), "Cannot listen on 127.0.0.1:" + std::to_string(server_->port()) + ".");
  EXPECT_EQ(LoopbackServer::start({}).error(), "The loopback server needs an invocation sink.");
}

// The server's own socket of this process whose local port is `port` and
// whose peer port is `peer_port` (0: the listener, which has no peer), found
// among the open descriptors; -1 when there is none.
int find_server_socket(int port, int peer_port) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET) continue;
    if (ntohs(local.sin_port) != port) continue;
    sockaddr_in peer{};
    length = sizeof peer;
    const bool connected = ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0;
    if (peer_port == 0 ? !connected : connected && ntohs(peer.sin_port) == peer_port) return fd;
  }
  return -1;
}

// Every connection the server accepts sends without waiting on Nagle's rule,
// and the listener keeps SO_REUSEPORT off and closes on exec.
TEST_F(LoopbackServerTest, AcceptedConnectionsSendWithoutDelay) {
  const auto int_option = [](int socket, int level, int name) {
    int value = -1;
    socklen_t length = sizeof(value);
    EXPECT_EQ(::getsockopt(socket, level, name, &value, &length), 0);
    return value;
  };
  RawConnection connection(server_->port());
  ASSERT_TRUE(connection.connected());
  ASSERT_TRUE(connection.send_some("GET /missing HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  ASSERT_FALSE(connection.read_response().first.empty());  // accepted and served
  sockaddr_in mine{};
  socklen_t length = sizeof mine;
  ASSERT_EQ(::getsockname(connection.fd(), reinterpret_cast<sockaddr*>(&mine), &length), 0);

  const int accepted = find_server_socket(server_->port(), ntohs(mine.sin_port));
  ASSERT_GE(accepted, 0);
  EXPECT_EQ(int_option(accepted, IPPROTO_TCP, TCP_NODELAY), 1);
  const int listener = find_server_socket(server_->port(), 0);
  ASSERT_GE(listener, 0);
  EXPECT_EQ(int_option(listener, SOL_SOCKET, SO_REUSEPORT), 0);
  EXPECT_NE(::fcntl(listener, F_GETFD) & FD_CLOEXEC, 0);
}

}  // namespace loopback_server_test
}  // namespace talmosk::shell
