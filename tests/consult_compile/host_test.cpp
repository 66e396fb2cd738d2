/*
 * Checks the consult loop budget host methods through their direct dispatcher, through the runtime
 * host bridge, and from a backend worker that calls them mid-request. The fixture registers the
 * methods before each test, unregisters them afterwards and points XDG_DATA_HOME at a temporary
 * directory. Each row pairs a method name and parameters with the exact result or error text,
 * pinning validation, defaults and messages.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/build_paths.hpp"
#include "consult_compile/loop_budget_host.hpp"
#include "runtime/host_methods.hpp"
#include "runtime/worker_bridge.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::consult_compile {
namespace host_test {

using core::Json;

class ConsultLoopBudgetHost : public ::testing::Test {
 protected:
  void SetUp() override { register_consult_loop_budget_host_methods(); }
  void TearDown() override {
    namespace names = runtime::host_methods;
    // Registers the three names with nullptr, undoing what SetUp registered.
    runtime::register_host_methods({names::kConsultLoopApplyTokenBudget, names::kConsultLoopShouldDeferOptionalTool,
                                    names::kConsultLoopResolveInputTokenBudget},
                                   nullptr);
  }

  talmosk::testing::TempDir data_dir_;
  // Declared after data_dir_ because members are built in declaration order, so the directory path
  // exists when the variable is set.
  talmosk::testing::ScopedEnv data_home_{"XDG_DATA_HOME", data_dir_.path().string()};
};

TEST_F(ConsultLoopBudgetHost, AnswersAndErrorTextsThroughTheHostBridge) {
  struct Row {
    std::string method;
    Json params;
    core::Result<Json> answer;
  };
  // With maxTotalToolChars 10000 the soft cap is 8000: 8000 defers and 7999 does not, a string
  // softCapRatio is ignored, a ratio of 0 defers even at zero characters, and only small windows
  // and optional tools such as search_corpus defer.
  const std::string defer = "consult_loop_should_defer_optional_tool";
  // A toolReserveTokens of 0 adds back the 384 reserve, turning 4122 into 4506, and a negative
  // maxOutputTokens is reported as missing.
  const std::string resolve = "consult_loop_resolve_input_token_budget";
  const Json small{{"toolName", "search_corpus"}, {"maxTotalToolChars", 10000}, {"contextWindowTokens", 8192}};
  // Copies params and sets one key; nesting sets two.
  const auto with = [](Json params, const char* key, Json value) {
    params[key] = std::move(value);
    return params;
  };
  // The apply rows show that roles are limited to system, user and assistant, that an array input
  // is read positionally and needs six elements, that a message may be a [role, content] pair, and
  // that a null preserveRecentRounds is accepted.
  const std::vector<Row> rows = {
      {resolve, Json{{"contextWindowTokens", 128000}, {"maxOutputTokens", 8192}}, Json{{"inputTokenBudget", 119424}}},
      {resolve, Json{{"contextWindowTokens", 8192}, {"maxOutputTokens", 8192}}, Json{{"inputTokenBudget", 4122}}},
      {resolve, Json{{"contextWindowTokens", 8192}, {"maxOutputTokens", 8192}, {"toolReserveTokens", 0}},
       Json{{"inputTokenBudget", 4506}}},
      {resolve, Json{{"maxOutputTokens", 8192}},
       core::fail("consult_loop_resolve_input_token_budget: contextWindowTokens is required")},
      {resolve, Json{{"contextWindowTokens", 1}, {"maxOutputTokens", -1}},
       core::fail("consult_loop_resolve_input_token_budget: maxOutputTokens is required")},
      {defer, with(small, "totalToolChars", 8000), Json{{"defer", true}}},
      {defer, with(small, "totalToolChars", 7999), Json{{"defer", false}}},
      {defer, with(with(small, "totalToolChars", 7999), "softCapRatio", "0.1"), Json{{"defer", false}}},
      {defer, with(with(small, "totalToolChars", 0), "softCapRatio", 0), Json{{"defer", true}}},
      {defer, with(with(small, "totalToolChars", 9000), "contextWindowTokens", 8193), Json{{"defer", false}}},
      {defer, with(with(small, "totalToolChars", 9000), "toolName", "read_chapter"), Json{{"defer", false}}},
      {defer, with(small, "totalToolChars", -1),
       core::fail("consult_loop_should_defer_optional_tool: totalToolChars is required")},
      {defer, with(small, "totalToolChars", 1.5),
       core::fail("consult_loop_should_defer_optional_tool: totalToolChars is required")},
      {defer, Json("x"), core::fail("consult_loop_should_defer_optional_tool: toolName is required")},
      {"consult_loop_apply_token_budget", Json{{"messages", Json::array()}},
       core::fail("consult_loop_apply_token_budget parse failed: missing field `prefixMessageCount`")},
      {"consult_loop_apply_token_budget",
       Json{{"messages", {{{"role", "tool"}, {"content", "x"}}}}, {"prefixMessageCount", 0}, {"contextWindowTokens", 1},
            {"maxOutputTokens", 1}},
       core::fail("consult_loop_apply_token_budget parse failed: unknown variant `tool`, expected one of `system`, "
                  "`user`, `assistant`")},
      {"consult_loop_apply_token_budget", Json::array({Json::array(), 0, 1}),
       core::fail("consult_loop_apply_token_budget parse failed: invalid length 3, expected struct "
                  "ConsultAgentLoopTokenBudgetInput with 6 elements")},
      {"consult_loop_apply_token_budget",
       Json{{"messages", Json::array({Json::array({"user", "hi"})})}, {"prefixMessageCount", 0}, {"contextWindowTokens", 128000},
            {"maxOutputTokens", 8192}, {"preserveRecentRounds", nullptr}},
       Json::parse(R"({"compactedToolChars":0,"estimatedTotalInputTokens":5,"inputTokenBudget":119424,
                      "messages":[{"content":"hi","role":"user"}],"rebudgeted":false,"rebudgetedRounds":0})")},
      {"Consult_loop_apply_token_budget", Json::object(),
       core::fail("unsupported consult loop budget host method: Consult_loop_apply_token_budget")},
  };
  for (const Row& row : rows) {
    const auto answer = dispatch_consult_loop_budget_host_method(row.method, row.params);
    EXPECT_EQ(answer, row.answer) << row.method << row.params << " gave "
                                  << (answer ? answer->dump() : "error: " + answer.error());
    // The mixed-case name goes only to the direct dispatcher, which rejects it because names match
    // case-sensitively.
    if (row.method.starts_with("consult_loop_")) {
      EXPECT_EQ(runtime::dispatch_host_db_request(row.method, row.params), row.answer) << row.method;
    }
  }
}

TEST_F(ConsultLoopBudgetHost, AWorkerReachesTheMethodsMidCall) {
  // Points the backend executable at the scripted test worker and unsets the read-only flag for
  // this test.
  const talmosk::testing::ScopedEnv worker("TAL_MOSK_BACKEND_EXE", talmosk::testing::test_worker_path());
  const talmosk::testing::ScopedEnv readonly("TAL_MOSK_READONLY_WORKER", std::nullopt);
  // Stops running workers so the call starts one under these settings.
  runtime::stop_backend_workers();
  const auto host = [](const char* id, const char* method, Json payload) {
    return Json{{"do", "host"}, {"request", {{"id", id}, {"method", method}, {"payload", std::move(payload)}}}};
  };
  // The worker sends two host requests while the call is in flight, then replies with what it
  // received; the second omits totalToolChars to draw an error.
  const Json script{
      {"steps", Json::array({host("h1", "consult_loop_resolve_input_token_budget",
                                  {{"contextWindowTokens", 8192}, {"maxOutputTokens", 2048}}),
                             host("h2", "consult_loop_should_defer_optional_tool", {{"toolName", "x"}}),
                             Json{{"do", "reply_received"}}})}};
  const auto answer = runtime::call_backend_worker("scripted", script);
  runtime::stop_backend_workers();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  ASSERT_EQ(answer->at("received").size(), 2u);
  // 8192 − 2048 − 384 = 5760, the figure the direct resolver gives.
  EXPECT_EQ(answer->at("received")[0],
            core::to_compact_json(Json{{"hostResponse", {{"id", "h1"}, {"result", {{"inputTokenBudget", 5760}}}}}}));
  EXPECT_NE(answer->at("received")[1].get<std::string>().find(
                "consult_loop_should_defer_optional_tool: totalToolChars is required"),
            std::string::npos);
}

}  // namespace host_test
}  // namespace talmosk::consult_compile
