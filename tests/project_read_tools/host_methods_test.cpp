/*
 * Checks the host methods that expose both read-tool batches.
 * dispatch_project_read_tools_host_method maps a method name to the manifest batch or the agent
 * batch. Once registered, the same methods answer through runtime::dispatch_host_db_request and to
 * host requests a scripted backend worker sends. The last fixture writes through the command
 * surface, showing that a cached agent read is served again only until the project is written.
 */
#include "project_read_tools/host_methods.hpp"

#include <gtest/gtest.h>

#include "runtime/host_methods.hpp"
#include "runtime/worker_bridge.hpp"
#include "support/build_paths.hpp"
#include "support/command_surface_fixture.hpp"
#include "read_tools_fixture.hpp"

namespace talmosk::project_read_tools {
namespace host_methods_test {

using core::Json;
using talmosk::testing::ScopedEnv;
using talmosk::testing::TempDir;
using namespace testing;

constexpr const char* kManifest = "project_read_tools_execute_manifest_batch";
constexpr const char* kAgent = "project_read_tools_execute_consult_agent_batch";

// The manifest batch returns results only for known tools, so "nope" adds nothing. A null or
// object calls value gives an empty result list, not an error, while a missing scope is refused by
// both methods. Method names match exactly, case included.
TEST(ReadToolsHostMethods, DispatchAnswersBothMethodsAndRefusesOthers) {
  const Json scope = sample_scope();
  auto manifest = dispatch_project_read_tools_host_method(
      kManifest, Json{{"scope", scope}, {"calls", {manifest_call("attach_project_snapshot"), manifest_call("nope")}}});
  ASSERT_TRUE(manifest) << manifest.error();
  ASSERT_EQ(manifest->at("results").size(), 1u);
  EXPECT_EQ(manifest->at("results")[0]["sectionName"], "project_snapshot");
  EXPECT_FALSE(manifest->at("results")[0].contains("cacheHit"));

  for (const Json& calls : {Json(nullptr), Json::object()}) {
    EXPECT_EQ(*dispatch_project_read_tools_host_method(kManifest, Json{{"scope", scope}, {"calls", calls}}),
              (Json{{"results", Json::array()}}));
  }
  EXPECT_EQ(dispatch_project_read_tools_host_method(kManifest, Json{{"calls", Json::array()}}).error(),
            "scope is required");
  EXPECT_EQ(dispatch_project_read_tools_host_method(kAgent, Json::object()).error(), "scope is required");
  EXPECT_EQ(dispatch_project_read_tools_host_method("Project_read_tools_execute_manifest_batch", Json::object()).error(),
            "unsupported project read-tools host method: Project_read_tools_execute_manifest_batch");

  auto agent = dispatch_project_read_tools_host_method(kAgent, Json{{"scope", scope}, {"calls", {agent_call("list_chapters")}}});
  ASSERT_TRUE(agent);
  EXPECT_EQ(agent->at("executions")[0]["ok"], true);
}

// The worker reaches the tools through the host-method dispatcher and through
// a real exchange with the scripted test worker.
class ReadToolsThroughTheHost : public ::testing::Test {
 protected:
  // Workers are stopped before registering and again before TearDown registers a null handler
  // under both method names, so no running worker outlasts a test's registration.
  void SetUp() override {
    runtime::stop_backend_workers();
    register_project_read_tools_host_methods();
  }
  void TearDown() override {
    runtime::stop_backend_workers();
    runtime::register_host_methods({runtime::host_methods::kProjectReadToolsExecuteManifestBatch,
                                    runtime::host_methods::kProjectReadToolsExecuteConsultAgentBatch},
                                   nullptr);
  }
  TempDir data_;
  // The data home is a fresh temporary folder and the backend executable is the test worker. The
  // read-only variable is given no value for the fixture's life.
  ScopedEnv data_home_{"XDG_DATA_HOME", data_.path().string()};
  ScopedEnv exe_{"TAL_MOSK_BACKEND_EXE", talmosk::testing::test_worker_path()};
  ScopedEnv readonly_{"TAL_MOSK_READONLY_WORKER", std::nullopt};
};

TEST_F(ReadToolsThroughTheHost, HostDispatcherForwardsBothMethods) {
  const Json scope = sample_scope();
  auto manifest = runtime::dispatch_host_db_request(kManifest, Json{{"scope", scope}, {"calls", {manifest_call("attach_style_bible")}}});
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->at("results")[0]["tool"], "attach_style_bible");
  auto agent = runtime::dispatch_host_db_request(kAgent, Json{{"scope", scope}, {"calls", {agent_call("read_style_section")}}});
  ASSERT_TRUE(agent) << agent.error();
  EXPECT_EQ(agent->at("executions")[0]["name"], "read_style_section");
  EXPECT_EQ(runtime::dispatch_host_db_request(kAgent, Json::object()).error(), "scope is required");
}

// The worker sends both host requests, then answers with what it received. Each received entry is
// a raw JSON line whose hostResponse carries the request's id and result.
TEST_F(ReadToolsThroughTheHost, TheTestWorkerGetsAnswersInItsExchange) {
  const Json scope = sample_scope();
  const Json manifest_request{{"id", "h1"}, {"method", kManifest},
                              {"payload", {{"scope", scope}, {"calls", {manifest_call("attach_project_snapshot")}}}}};
  const Json agent_request{{"id", "h2"}, {"method", kAgent},
                           {"payload", {{"scope", scope}, {"calls", {agent_call("list_chapters")}}}}};
  const Json steps{{"steps",
                    {Json{{"do", "host"}, {"request", manifest_request}}, Json{{"do", "host"}, {"request", agent_request}},
                     Json{{"do", "reply_received"}}}}};
  auto answer = runtime::call_backend_worker("scripted", steps);
  ASSERT_TRUE(answer) << answer.error();
  const Json& received = answer->at("received");
  ASSERT_EQ(received.size(), 2u);
  const Json manifest_line = Json::parse(received[0].get<std::string>());
  EXPECT_EQ(manifest_line["hostResponse"]["id"], "h1");
  EXPECT_EQ(manifest_line["hostResponse"]["result"]["results"][0]["text"],
            "Project: Harbour\nType: translation\nGenre: Mystery\nLanguages: de -> en");
  const Json agent_line = Json::parse(received[1].get<std::string>());
  EXPECT_EQ(agent_line["hostResponse"]["result"]["executions"][0]["name"], "list_chapters");
}

// A write through the command surface bumps the project, so the next read
// of the same call renders afresh.
class ReadToolsAfterAWrite : public talmosk::testing::CommandSurfaceTest {
 protected:
  // Workers are stopped on both ends, so each test starts and ends with no backend running.
  void SetUp() override { runtime::stop_backend_workers(); }
  void TearDown() override { runtime::stop_backend_workers(); }
  TempDir data_;
  ScopedEnv data_home_{"XDG_DATA_HOME", data_.path().string()};
  ScopedEnv exe_{"TAL_MOSK_BACKEND_EXE", talmosk::testing::test_worker_path()};
  // The read-only variable is "0" here, unlike in the fixture above, so the write below runs
  // through the command surface.
  ScopedEnv readonly_{"TAL_MOSK_READONLY_WORKER", "0"};
};

TEST_F(ReadToolsAfterAWrite, RepeatedGlossaryReadHitsUntilTheProjectIsWritten) {
  TempDir project;
  const Json batch{{"scope", sample_scope(project.path().string())},
                   {"userMessage", "Hafen"},
                   {"calls", {agent_call("read_glossary_slice")}}};
  // Runs the batch and reads the first execution's cacheHit. It yields null when the key is absent
  // and an empty Json when dispatch failed.
  const auto cache_hit = [&] {
    auto reply = dispatch_project_read_tools_host_method(kAgent, batch);
    EXPECT_TRUE(reply);
    return reply ? reply->at("executions")[0].value("cacheHit", Json(nullptr)) : Json();
  };
  // The first run misses and the same batch again hits. After write_project_file changes
  // terms.json, the next run misses once more, then hits again.
  EXPECT_EQ(cache_hit(), false);
  EXPECT_EQ(cache_hit(), true);
  ok("write_project_file",
     Json{{"projectPath", project.path().string()}, {"relativePath", "terms.json"}, {"content", "[]"}});
  EXPECT_EQ(cache_hit(), false);
  EXPECT_EQ(cache_hit(), true);
}

}  // namespace host_methods_test
}  // namespace talmosk::project_read_tools
