#include "shell/server/loopback_server.hpp"

#include <condition_variable>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "fixture_assets.hpp"
#include "runtime/event_bus.hpp"
#include "shell/server/asset_service.hpp"
#include "shell/server/content_security_policy.hpp"
#include "shell/server/event_stream.hpp"
#include "shell/server/shell_operations.hpp"
#include "support/sse_stream_reader.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::shell {
namespace {

using core::Json;
using testing::StreamReader;

// The commands of the test sink: how each one answers its invocation.
void answer_test_command(Invocation&& invocation, std::vector<Invocation>& parked) {
  const std::string& name = invocation.command;
  if (is_shell_operation(name)) return handle_shell_operation(std::move(invocation));
  if (name == "echo") return invocation.reply.resolve(Json{{"command", name}, {"payload", invocation.payload}});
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
  EXPECT_EQ(cookie, "tal_mosk_session_" + std::to_string(server_->port()) + "=" + server_->token() +
                        "; Path=/; HttpOnly; SameSite=Strict");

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

}  // namespace
}  // namespace talmosk::shell
