/*
 * Runs the ai_check_server command through the command surface fixture against a mock local
 * server. It checks how the models reply is read into model ids and a context window size, and
 * which hosts are refused before any request. It also checks the texts for failing statuses, bad
 * JSON, oversized replies, refused connections, bad arguments and a server that never answers.
 * Teardown fails the test if the mock server recorded any violation.
 */
#include "provider/commands/local_server_check.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "provider/client/http_client.hpp"
#include "provider/commands/provider_commands_fixture.hpp"
#include "support/command_surface_fixture.hpp"
#include "support/mock_provider_server.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::provider {
namespace local_server_check_test {

using core::Json;
using testing::MockProviderServer;

constexpr const char* kLocalModelsPath = "/v1/models";

class LocalServerCheckTest : public testing::CommandSurfaceTest {
 protected:
  // The streamed message is evaluated only when the expectation fails, so front() is never called
  // on an empty list.
  void TearDown() override { EXPECT_TRUE(server_.violations().empty()) << server_.violations().front(); }
  // Both helpers pass the mock server's port; check expects success and returns the reply, while
  // check_refused returns the error text.
  Json check(const std::string& host) { return ok("ai_check_server", {{"host", host}, {"port", server_.port()}}); }
  std::string check_refused(const std::string& host) {
    return refused("ai_check_server", {{"host", host}, {"port", server_.port()}});
  }

  MockProviderServer server_{MockProviderServer::Options{.kind = MockProviderServer::Kind::Local}};
};

TEST_F(LocalServerCheckTest, ReadsModelsAndContextWindow) {
  struct Case {
    const char* name;
    Json reply;
    Json expected;
  };
  // n_ctx is used when it is a positive integer, otherwise n_ctx_train; a float or negative value
  // is passed over and contextWindowTokens is left out. Without a data array, names from models
  // are trimmed into ids. A data field that is not an array yields no models, even when models is
  // present.
  const Case cases[] = {
      {"n_ctx_train only", Json::parse(R"({"data":[{"id":"qwen","meta":{"n_ctx_train":32768}}]})"),
       Json::parse(R"({"success":true,"models":[{"id":"qwen"}],"contextWindowTokens":32768})")},
      {"n_ctx first", Json::parse(R"({"data":[{"id":"q","meta":{"n_ctx":8192,"n_ctx_train":32768}}]})"),
       Json::parse(R"({"success":true,"models":[{"id":"q"}],"contextWindowTokens":8192})")},
      {"n_ctx of 0", Json::parse(R"({"data":[{"id":"q","meta":{"n_ctx":0,"n_ctx_train":32768}}]})"),
       Json::parse(R"({"success":true,"models":[{"id":"q"}],"contextWindowTokens":32768})")},
      {"float and negative n_ctx are passed over",
       Json::parse(R"({"data":[{"id":"q","meta":{"n_ctx":8192.0,"n_ctx_train":-1}}]})"),
       Json::parse(R"({"success":true,"models":[{"id":"q"}]})")},
      {"models without data, by trimmed name", Json::parse(R"({"models":[{"name":"  llama-3  "}]})"),
       Json::parse(R"({"success":true,"models":[{"id":"llama-3"}]})")},
      {"data that is no array does not lead to models", Json::parse(R"({"data":{},"models":[{"id":"a"}]})"),
       Json::parse(R"({"success":true,"models":[]})")},
      {"unusable ids are skipped", Json::parse(R"({"data":[{"id":7,"name":"x"},{"id":"  "},"text",{"id":"ok"}]})"),
       Json::parse(R"({"success":true,"models":[{"id":"ok"}]})")},
      {"an array reply", Json::array(), Json::parse(R"({"success":true,"models":[]})")},
  };
  for (const Case& row : cases) {
    server_.reply_json(kLocalModelsPath, row.reply);
    // The host is trimmed before use, as the Host header checked below shows.
    EXPECT_EQ(check(" 127.0.0.1 "), row.expected) << row.name;
  }
  const auto requests = server_.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().method, "GET");
  EXPECT_EQ(requests.back().path, kLocalModelsPath);
  EXPECT_EQ(requests.back().header("Host"), "127.0.0.1:" + std::to_string(server_.port()));
}

TEST_F(LocalServerCheckTest, FailureTexts) {
  // A host of only whitespace is refused before any request is made.
  EXPECT_EQ(check_refused(" \t "), "Local server host is required.");
  EXPECT_TRUE(server_.requests().empty());

  server_.reply_json(kLocalModelsPath, Json::object(), 503);
  EXPECT_EQ(check_refused("127.0.0.1"), "Local server returned HTTP 503 Service Unavailable");
  server_.reply_raw(kLocalModelsPath, "<html>llama</html>", 200, "text/html");
  EXPECT_TRUE(check_refused("127.0.0.1").starts_with("Invalid JSON from local server: "));

  // An IPv6 host gets its brackets; the server here listens on IPv4 only.
  EXPECT_NE(refused("ai_check_server", {{"host", "::1"}, {"port", server_.port()}}).find("onnect"), std::string::npos);

  {
    // A model list past the reply limit is not read whole.
    testing::ScopedEnv limit(std::string(kReplyByteLimitEnv), "8");
    // With the limit at eight bytes this body is too large, so reading stops and the error names
    // the limit and its environment variable.
    server_.reply_json(kLocalModelsPath, Json{{"data", Json::array()}, {"pad", "0123456789"}});
    EXPECT_EQ(check_refused("127.0.0.1"),
              "Invalid JSON from local server: The reply is larger than the limit of 8 bytes "
              "(TAL_MOSK_PROVIDER_REPLY_MAX_BYTES).");
  }

  const std::string refused_connection =
      refused("ai_check_server", {{"host", "127.0.0.1"}, {"port", testing::closed_local_port()}});
  EXPECT_NE(refused_connection.find("onnect"), std::string::npos) << refused_connection;

  // A port given as text is rejected by argument parsing, before any connection is tried.
  EXPECT_NE(refused("ai_check_server", {{"host", "127.0.0.1"}, {"port", "8080"}}).find("expected u16"),
            std::string::npos);
  EXPECT_NE(refused("ai_check_server", {{"port", 8080}}).find("missing required key host"), std::string::npos);
}

// A user part, port, path, query or fragment in the host would send the
// check elsewhere: such a host is refused and nothing is requested.
TEST_F(LocalServerCheckTest, OnlyAHostIsAHost) {
  const std::string port = std::to_string(server_.port());
  // Each of these hosts carries more than a host, and each is echoed back in the refusal text
  // followed by a period.
  const std::string hosts[] = {"127.0.0.1@127.0.0.2", "127.0.0.1:" + port + "/any/path?", "127.0.0.1/v1/models#",
                               "user@127.0.0.1", "127.0.0.1 127.0.0.2"};
  for (const std::string& host : hosts) {
    EXPECT_EQ(check_refused(host), "Invalid local server host: " + host + ".");
  }
  EXPECT_TRUE(server_.requests().empty());

  server_.reply_json(kLocalModelsPath, Json::parse(R"({"data":[{"id":"q"}]})"));
  // A host given as a bare number passes the check, and exactly one request reaches the mock
  // server.
  EXPECT_EQ(check("2130706433"), Json::parse(R"({"success":true,"models":[{"id":"q"}]})"));
  EXPECT_EQ(server_.requests().size(), 1U);
}

TEST_F(LocalServerCheckTest, SilentServerEndsAtTheCheckLimit) {
  // The check's own limit (30 s in use) shortened: the reply is held back
  // until the check has given up.
  ScopedLocalServerCheckLimit short_limit(std::chrono::milliseconds(200));
  auto gate = std::make_shared<testing::MockChunkGate>();
  server_.reply_held_json(kLocalModelsPath, Json{{"data", Json::array()}}, gate);
  const std::string timed_out = check_refused("127.0.0.1");
  gate->open();
  EXPECT_NE(timed_out.find("imed out"), std::string::npos) << timed_out;
  // The error must come from the time limit, not from reading a body, because no reply head
  // arrived.
  EXPECT_FALSE(timed_out.starts_with("Invalid JSON")) << "no head arrived";
}

}  // namespace local_server_check_test
}  // namespace talmosk::provider
