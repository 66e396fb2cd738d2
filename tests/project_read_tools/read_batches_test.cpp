/*
 * These tests exercise the read batches. A manifest batch collapses repeated calls, even when
 * their arguments are in a different key order, drops unknown tools and sorts what remains by
 * priority. A consult agent batch executes up to maxTools calls (four by default) in the order
 * they were given, and marks unknown tools as dropped rather than removing them. The last test
 * runs agent batches on many threads while another thread keeps bumping the project's read-scope
 * revision, and every batch must still come back complete.
 */
#include "project_read_tools/read_batches.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "runtime/read_scope_revision.hpp"
#include "read_tools_fixture.hpp"

namespace talmosk::project_read_tools {
namespace read_batches_test {

using core::Json;
using namespace testing;

// The tools are collected in the order the batch returned its sections, so the comparison also
// checks that order.
std::vector<std::string> tools_of(const std::vector<ContextManifestSection>& sections) {
  std::vector<std::string> tools;
  for (const auto& section : sections) tools.push_back(section.tool);
  return tools;
}

TEST(ManifestBatch, SkipsRepeatsAndUnknownToolsAndSortsByPriority) {
  const ReadToolsBatchInput input = input_over(sample_scope(), {{"userMessage", "Hafen"}});
  // The third call repeats the first glossary call with its arguments in reverse key order and
  // counts as the same call, so only one glossary section comes back.
  const std::vector<Json> calls{
      manifest_call("attach_glossary", {{"a", 1}, {"b", 2}}),
      manifest_call("attach_compact_memory"),
      Json::parse(R"({"tool":"attach_glossary","args":{"b":2,"a":1}})"),
      manifest_call("nope"),
      manifest_call("attach_style_bible"),
      manifest_call("attach_outline"),
      manifest_call("attach_project_snapshot"),
  };
  // Five sections remain: the repeat and "nope" are gone, and the others are reordered from call
  // order into priority order.
  EXPECT_EQ(tools_of(run_manifest_read_batch(calls, input)),
            (std::vector<std::string>{"attach_style_bible", "attach_project_snapshot", "attach_outline",
                                      "attach_glossary", "attach_compact_memory"}));
  EXPECT_TRUE(run_manifest_read_batch({}, input).empty());
}

// Even indices call read_world_summary and odd ones call list_chapters. A null max_tools leaves
// maxTools unset, which exercises the default.
Json agent_batch(int calls, Json max_tools = nullptr) {
  Json list = Json::array();
  for (int i = 0; i < calls; ++i) list.push_back(agent_call(i % 2 ? "list_chapters" : "read_world_summary"));
  Json arguments{{"scope", sample_scope()}, {"calls", list}};
  if (!max_tools.is_null()) arguments["maxTools"] = max_tools;
  return arguments;
}

TEST(ConsultAgentBatch, MaxToolsAndCallsRules) {
  struct Row {
    const char* name;
    Json arguments;
    std::size_t executions;
  };
  // A cap of 0 gives no executions, and a cap above the call count runs every call. A negative,
  // fractional or text maxTools falls back to the default of four. A calls value that is not an
  // array gives an empty reply rather than an error.
  const Row rows[] = {
      {"six calls, default four", agent_batch(6), 4},
      {"maxTools 0", agent_batch(3, 0), 0},
      {"maxTools 10", agent_batch(3, 10), 3},
      {"maxTools -1", agent_batch(6, -1), 4},
      {"maxTools 2.5", agent_batch(6, 2.5), 4},
      {"maxTools as text", agent_batch(6, "3"), 4},
      {"calls an object", Json{{"scope", nullptr}, {"calls", {{"name", "list_chapters"}}}}, 0},
      {"calls a string", Json{{"scope", nullptr}, {"calls", "list_chapters"}}, 0},
  };
  for (const Row& row : rows) {
    auto reply = execute_consult_agent_read_batch(row.arguments);
    ASSERT_TRUE(reply) << row.name;
    EXPECT_EQ(reply->at("executions").size(), row.executions) << row.name;
  }
  // Only a missing scope key fails; the rows above pass a null scope and still get a reply.
  EXPECT_EQ(execute_consult_agent_read_batch(Json{{"calls", Json::array()}}).error(), "scope is required");
}

TEST(ConsultAgentBatch, ExecutionsComeBackInCallOrder) {
  const ReadToolsBatchInput input = input_over(sample_scope());
  // An unknown tool keeps its slot with dropped_reason "unknown_tool", so later executions keep
  // their positions.
  std::vector<Json> calls{agent_call("read_chapter", {{"chapterId", "ch-1"}}), agent_call("nope"),
                          agent_call("list_chapters"), agent_call("read_style_section")};
  const auto executions = run_consult_agent_tool_calls(calls, input, 4);
  ASSERT_EQ(executions.size(), 4u);
  EXPECT_EQ(executions[0].name, "read_chapter");
  EXPECT_EQ(executions[1].dropped_reason, "unknown_tool");
  EXPECT_EQ(executions[2].name, "list_chapters");
  EXPECT_EQ(executions[3].name, "read_style_section");
  // A limit of 1 keeps only the first call.
  EXPECT_EQ(run_consult_agent_tool_calls(calls, input, 1).size(), 1u);
}

// Agent batches and bumps of the same project from many threads: every
// answer is complete and the sanitizers see no race.
TEST(ConsultAgentBatch, ConcurrentBatchesAndBumpsRunClean) {
  const std::string project = fresh_project_path();
  const Json arguments{{"scope", sample_scope(project)},
                       {"userMessage", "Hafen"},
                       {"calls",
                        {agent_call("read_glossary_slice"), agent_call("read_chapter", {{"chapterId", "ch-1"}}),
                         agent_call("read_world_summary"), agent_call("search_corpus", {{"query", "harbour"}})}}};
  // Six reader threads each run 15 batches. The latch counts one extra party, the bumper, so all
  // seven threads start together.
  constexpr int kThreads = 6;
  constexpr int kRounds = 15;
  std::latch start(kThreads + 1);
  // Each slot is written only by its own thread, and it is read only after the threads have
  // joined.
  std::vector<int> complete(kThreads, 0);
  {
    // The jthreads join when this block ends, so the checks below see final counts.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        for (int round = 0; round < kRounds; ++round) {
          auto reply = execute_consult_agent_read_batch(arguments);
          // A failed reply is not counted, so it shows up as a shortfall from kRounds.
          if (!reply) continue;
          bool all_ok = reply->at("executions").size() == 4;
          for (const Json& execution : reply->at("executions")) all_ok = all_ok && execution.at("ok").get<bool>();
          complete[t] += all_ok ? 1 : 0;
        }
      });
    }
    threads.emplace_back([&] {
      start.arrive_and_wait();
      // This bumps the revision 6 × 15 = 90 times, once for each batch the readers run.
      for (int i = 0; i < kThreads * kRounds; ++i) runtime::bump_project_read_scope_revision(project);
    });
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(complete[t], kRounds) << t;
}

}  // namespace read_batches_test
}  // namespace talmosk::project_read_tools
