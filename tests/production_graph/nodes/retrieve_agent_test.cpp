/*
 * Checks the retrieve agent path, where a provider chooses read tools instead of the host choosing
 * them. The first group checks prompt construction: the system message lines, the user message
 * opening, the pending provider state, and which tool names and definitions are allowed. The
 * second group drives finalize_production_retrieve_agent_round with hand-built provider replies.
 * Those tests check which calls run, the per-round call cap, the round and character budgets, how
 * blocks merge by pass, and the errors that leave the pending state alone. agent_state() recreates
 * the waiting state the retrieve node leaves behind, and AgentProject supplies the files the read
 * tools open. The last test goes through the installed node bodies and the stored session, and
 * checks that no provider key is written anywhere.
 */
#include "production_graph/nodes/gold_exemplar_node.hpp"
#include "production_graph/nodes/retrieve_agent.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "production_graph/nodes/production_node_bodies.hpp"
#include "production_graph/nodes/retrieve_context_node.hpp"
#include "production_graph/orchestrator/production_finalize.hpp"
#include "production_graph/orchestrator/production_nodes.hpp"
#include "production_graph/orchestrator/production_persistence.hpp"
#include "project_host/files/project_read_cache.hpp"
#include "production_graph/nodes/retrieve_fixture.hpp"

namespace talmosk::production_graph {
namespace retrieve_agent_test {

using core::Json;

using retrieve_fixture::pre_retrieve_options;

// Project with every file the read tools touch, with chapter texts inline in chapters.json. The
// last test rewrites it into the split chapter store.
struct AgentProject : retrieve_fixture::ProjectFolder {
  AgentProject() {
    write("project.json", R"({"id":"p1","title":"Saga"})");
    write("style-bible.json", R"({"project":"Saga","toneRegister":"warm","narrationRules":["Short lines."]})");
    write("world-bible.json",
          R"({"promptMemory":"The valley","entries":[{"canonicalName":"Aung","relationship":"hero"}]})");
    write("terms.json", R"([{"original":"Aung","translated":"အောင်"}])");
    write("summaries.json", R"([{"chapterId":"c1","shortSummary":"Aung arrives."}])");
    write("chapters.json",
          R"([{"id":"c1","title":"First","original":"Aung walked.","translated":"အောင် လမ်းလျှောက်သည်။"}])");
  }
};

// pass is the retrieve pass: 0 for the first retrieval and 1 for the repropose after harness
// feedback. The helper sets all three pending flags that the finalize clears when the agent loop
// ends, so tests can check that they flip.
ProductionGraphState agent_state(const std::string& project_path, std::uint8_t pass = 0) {
  ProductionGraphState state;
  state.session_id = "s-1";
  state.project_id = "p1";
  state.task = ProductionTask::revise;
  state.goal.scope_chapter_ids = {"c1"};
  state.production_act_request = ProductionActRequest{ProductionTask::revise, Json{{"projectPath", project_path}}};
  state.pending_production_retrieve_provider = build_pending_retrieve_provider_state(state, pass);
  state.pending_retrieve = true;
  state.production_loop.pending_retrieve_continuation = true;
  return state;
}

// A null id leaves the id key out, and the finalize then skips that call. Calls are native
// transport unless a test asks for another one.
Json tool_call(Json id, std::string name, Json args = Json::object(), std::string transport = "native") {
  Json call{{"name", std::move(name)}, {"args", std::move(args)}, {"transport", std::move(transport)}};
  if (!id.is_null()) call["id"] = std::move(id);
  return call;
}

// The provider name is padded with spaces, and the continuation is expected to store it trimmed as
// "openai".
Json reply(std::vector<Json> calls, std::vector<Json> results = {}) {
  return Json{{"provider", " openai "},
              {"providerToolEnvelope", {{"calls", std::move(calls)}, {"results", std::move(results)}}}};
}

// Message 0 of the continuation is the system prompt and message 1 is the user prompt.
std::string system_message(const ProductionGraphState& state, std::uint8_t pass) {
  return build_retrieve_agent_continuation(state, pass).at("messages").at(0).at("content");
}

bool last_detail_starts(const ProductionGraphState& state, const std::string& prefix) {
  const auto& detail = state.trace.node_milestones.back().detail;
  return detail && detail->starts_with(prefix);
}

// Wrapping both strings in newlines makes the search match only whole lines, including the first
// and last, so a prefix of a longer line does not count.
bool has_line(const std::string& text, const std::string& line) {
  return ("\n" + text + "\n").find("\n" + line + "\n") != std::string::npos;
}

// Every case must keep the fixed opening sentence, contain each expected line exactly, omit each
// forbidden fragment, and contain no blank line anywhere.
TEST(RetrieveAgentPrompt, SystemMessageTable) {
  struct Case {
    const char* name;
    std::function<void(ProductionGraphState&)> setup;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {"no scope", [](ProductionGraphState&) {}, {"Scope chapters: (none)", "Production task: translate"}, {"Goal: "}},
      {"scope deduplicated, aim trimmed",
       [](ProductionGraphState& s) {
         // The scope line joins goal scope and draft targets in order, drops the blank entry, and
         // lists c1 once although it appears in both. The aim is trimmed.
         s.goal.scope_chapter_ids = {"c1", "  ", "c2"};
         s.draft.target_chapter_ids = {"c1"};
         s.goal.aim = "  tighten  ";
       },
       {"Scope chapters: c1, c2", "Goal: tighten"},
       {}},
      {"blank aim", [](ProductionGraphState& s) { s.goal.aim = "   "; }, {}, {"Goal: "}},
      {"empty feedback list",
       [](ProductionGraphState& s) { s.production_feedback = ProductionFeedbackSnapshot{}; },
       {},
       {"Harness feedback:"}},
      {"host note, preloaded by charCount 0 but text",
       [](ProductionGraphState& s) {
         // The note lists tool names trimmed, once each, in first-seen order, and drops the empty
         // name. A style bible block with charCount 0 but non-empty text still counts as
         // preloaded, which selects the "preloaded" wording.
         s.retrieved_context_blocks = {Json{{"tool", "attach_glossary"}}, Json{{"tool", " attach_glossary "}},
                                       Json{{"tool", ""}}, Json{{"tool", "attach_chapters"}},
                                       Json{{"tool", "attach_style_bible"}, {"charCount", 0}, {"text", "x"}}};
       },
       {"Host retrieve already gathered: attach_glossary, attach_chapters, attach_style_bible. Style/World Bible "
        "blocks are preloaded — call read tools only for missing row-level evidence (corpus search, targeted "
        "sections, chapter quotes)."},
       {}},
      {"host note, nothing preloaded",
       [](ProductionGraphState& s) {
         // With empty text the style bible block counts as not preloaded, so the other wording is
         // used, even though the tool is still listed as gathered.
         s.retrieved_context_blocks = {Json{{"tool", "attach_style_bible"}, {"charCount", 0}, {"text", ""}}};
       },
       {"Host retrieve already gathered: attach_style_bible. Do not re-fetch those slices; use agent-only tools for "
        "remaining gaps (corpus search, targeted style sections)."},
       {}},
  };
  for (const Case& c : cases) {
    ProductionGraphState state;
    state.session_id = "s-1";
    c.setup(state);
    const std::string message = system_message(state, 0);
    EXPECT_TRUE(
        message.starts_with("You are a retrieval assistant for chapter production in a literary translation studio.\n"))
        << c.name;
    for (const auto& line : c.present) EXPECT_TRUE(has_line(message, line)) << c.name << ": " << line;
    for (const auto& part : c.absent) EXPECT_EQ(message.find(part), std::string::npos) << c.name << ": " << part;
    EXPECT_EQ(message.find("\n\n"), std::string::npos) << c.name;
  }

  // Ten feedback items go in, but the message ends at item 7, so at most the first eight are
  // listed. The pass line comes directly before the feedback heading.
  ProductionGraphState feedback;
  feedback.production_feedback = ProductionFeedbackSnapshot{};
  for (int i = 0; i < 10; ++i)
    feedback.production_feedback->harness_feedback.push_back({"harness", std::to_string(i), std::nullopt});
  const std::string message = system_message(feedback, 1);
  EXPECT_NE(message.find("Retrieve pass: 1\nHarness feedback:\n- 0\n"), std::string::npos);
  EXPECT_TRUE(message.ends_with("\n- 7"));
}

// The user message opening depends on pass and anchors. Pass 0 without anchors gives "Preflight",
// pass 0 with anchors gives "Design polish", and pass 1 gives "Post-harness repropose" whatever
// the anchors.
TEST(RetrieveAgentPrompt, UserMessageRunIdAndEnvelope) {
  ProductionGraphState state;
  state.session_id = "s-1";
  auto user = [&state](std::uint8_t pass) -> std::string {
    return build_retrieve_agent_continuation(state, pass).at("messages").at(1).at("content");
  };
  EXPECT_TRUE(user(0).starts_with("Preflight retrieve:"));
  state.goal.anchor_ids = {"a"};
  EXPECT_TRUE(user(0).starts_with("Design polish retrieve:"));
  EXPECT_TRUE(user(1).starts_with("Post-harness repropose retrieve:"));

  // By default the runId is "<session>:retrieve:<pass>". Once trace.run_id is set, even to an
  // empty string, runId follows it instead.
  EXPECT_EQ(build_pending_retrieve_provider_state(state, 1).at("runId"), "s-1:retrieve:1");
  state.trace.run_id = "";
  const Json pending = build_pending_retrieve_provider_state(state, 1);
  EXPECT_EQ(pending.at("runId"), "");
  EXPECT_EQ(pending.at("reproposePass"), true);
  EXPECT_EQ(pending.at("nativeHostNode"), true);
  const Json& continuation = pending.at("continuation");
  // A new pending state starts with an empty tool envelope, round 0 and provider "none". The first
  // provider reply replaces that provider name.
  EXPECT_EQ(continuation.at("providerToolEnvelope"), new_retrieve_tool_envelope());
  EXPECT_EQ(continuation.at("nextRound"), 0);
  EXPECT_EQ(continuation.at("provider"), "none");
  EXPECT_EQ(new_retrieve_tool_envelope().at("version"), "tal-mosk.tools.v1");

  // Tool names are matched exactly and case-sensitively. list_chapters is a tool the agent may not
  // use, and keep_retrieve_agent_tools also drops definitions whose name is not a string.
  EXPECT_TRUE(is_production_retrieve_tool("read_memory_summary"));
  EXPECT_FALSE(is_production_retrieve_tool("list_chapters"));
  EXPECT_FALSE(is_production_retrieve_tool("Read_chapter"));
  std::vector<Json> definitions{Json{{"name", "read_chapter"}}, Json{{"name", "list_chapters"}}, Json{{"name", 3}}};
  keep_retrieve_agent_tools(definitions);
  EXPECT_EQ(definitions, (std::vector<Json>{Json{{"name", "read_chapter"}}}));
}

// Only native calls with a string id and no result already in the envelope are allowed. At most
// three calls run per round, in reply order. In the filtered case, list_chapters is not allowed,
// the text-transport call is dropped, call 3 already has a result, and the null and numeric ids
// are skipped, so only read_chapter runs.
TEST(RetrieveAgentRound, CallSelectionAndTheThreeCallLimit) {
  AgentProject project;
  struct Case {
    const char* name;
    Json output;
    std::vector<std::string> executed;
  };
  const Case cases[] = {
      {"five allowed calls run three",
       reply({tool_call("1", "read_style_section"), tool_call("2", "read_world_summary"),
              tool_call("3", "read_glossary_slice"), tool_call("4", "read_memory_summary"),
              tool_call("5", "read_style_section")}),
       {"read_style_section", "read_world_summary", "read_glossary_slice"}},
      {"filtered calls",
       reply({tool_call("1", "list_chapters"), tool_call("2", "read_world_summary", Json::object(), "text"),
              tool_call("3", "read_glossary_slice"), tool_call(nullptr, "read_style_section"),
              tool_call(4, "read_style_section"), tool_call("5", "read_chapter", Json{{"chapterId", "c1"}})},
             {Json{{"callId", "3"}}}),
       {"read_chapter"}},
  };
  for (const Case& c : cases) {
    ProductionGraphState state = agent_state(project.path());
    // true means the round executed tools and the provider must be asked again; the pending state
    // then stays in place.
    auto another = finalize_production_retrieve_agent_round(state, c.output, 0);
    ASSERT_TRUE(another) << c.name << ": " << another.error();
    EXPECT_TRUE(*another) << c.name;
    const Json& continuation = state.pending_production_retrieve_provider->at("continuation");
    std::vector<std::string> executed;
    for (const Json& execution : continuation.at("toolExecutions")) executed.push_back(execution.at("name"));
    EXPECT_EQ(executed, c.executed) << c.name;
    const Json& results = continuation.at("providerToolEnvelope").at("results");
    ASSERT_EQ(results.size(), c.executed.size()) << c.name;
    EXPECT_EQ(results.back().at("name"), c.executed.back()) << c.name;
    EXPECT_EQ(results.back().at("ok"), true) << c.name;
    EXPECT_EQ(continuation.at("provider"), "openai") << c.name;
    EXPECT_EQ(continuation.at("nextRound"), 1) << c.name;
    // On pass 0, each executed tool leaves exactly one block, so the agent's results replace
    // whatever blocks were held.
    EXPECT_EQ(state.retrieved_context_blocks.size(), c.executed.size()) << c.name;
    EXPECT_TRUE(last_detail_starts(state, "mode=agent pass=0 await-retrieve-provider tools=")) << c.name;
  }
}

// The probe measures how many characters one read_style_section yields on this project, so the
// budget cases can preset totalToolChars and land exactly on 79999 or 80000. Each case presets the
// round counter or the stored character total, then finishes one round. The round ends the loop
// when it is round four (nextRound 3), when the total reaches 80000, when the fake provider is on,
// or when the reply has no tool envelope.
TEST(RetrieveAgentRound, EndingsTable) {
  AgentProject project;
  // The characters one read_style_section execution yields on this project.
  ProductionGraphState probe = agent_state(project.path());
  ASSERT_TRUE(finalize_production_retrieve_agent_round(probe, reply({tool_call("1", "read_style_section")}), 0));
  const std::uint64_t style_chars =
      probe.pending_production_retrieve_provider->at("continuation").at("totalToolChars").get<std::uint64_t>();
  ASSERT_GT(style_chars, 0U);
  const std::string c = std::to_string(style_chars);

  struct Case {
    const char* name;
    std::optional<std::uint64_t> next_round;
    std::uint64_t stored_chars;
    bool fake_provider;
    Json output;
    bool another;
    std::string detail;
  };
  const Json style_reply = reply({tool_call("1", "read_style_section")});
  const Case cases[] = {
      {"no calls on round one", std::nullopt, 0, false, Json{{"text", "done"}}, false,
       "mode=agent pass=0 tools=0 blocks=0 chars=0"},
      {"round three goes on", 2, 0, false, style_reply, true,
       "mode=agent pass=0 await-retrieve-provider tools=1 chars=" + c},
      {"round four ends on budget", 3, 0, false, style_reply, false,
       "mode=agent pass=0 tools=1 blocks=1 chars=" + c + " finish=budget"},
      {"79999 characters go on", 0, 79999 - style_chars, false, style_reply, true,
       "mode=agent pass=0 await-retrieve-provider tools=1 chars=79999"},
      {"80000 characters end", 0, 80000 - style_chars, false, style_reply, false,
       "mode=agent pass=0 tools=1 blocks=1 chars=80000 finish=budget"},
      {"fake provider ends the first tool round", std::nullopt, 0, true, style_reply, false,
       "mode=agent pass=0 tools=1 blocks=1 chars=" + c},
  };
  for (const Case& k : cases) {
    ProductionGraphState state = agent_state(project.path());
    state.retrieved_context_blocks = {Json{{"tool", "attach_glossary"}, {"text", "host"}}};
    // The reference points into the pending provider state, so these edits are what the finalize
    // reads.
    Json& continuation = (*state.pending_production_retrieve_provider)["continuation"];
    if (k.next_round) continuation["nextRound"] = *k.next_round;
    continuation["totalToolChars"] = k.stored_chars;
    if (k.fake_provider) state.production_act_request->request["settings"] = Json{{"useFakeProvider", true}};
    auto another = finalize_production_retrieve_agent_round(state, k.output, 0);
    ASSERT_TRUE(another) << k.name << ": " << another.error();
    EXPECT_EQ(*another, k.another) << k.name;
    EXPECT_EQ(state.pending_retrieve, k.another) << k.name;
    EXPECT_EQ(state.pending_production_retrieve_provider.has_value(), k.another) << k.name;
    // When the loop ends, the continuation flag is reset to nullopt rather than set to false.
    EXPECT_EQ(state.production_loop.pending_retrieve_continuation, k.another ? std::optional<bool>(true) : std::nullopt)
        << k.name;
    EXPECT_EQ(state.trace.node_milestones.back().detail, k.detail) << k.name;
    // Pass 0: the agent's blocks take the place of the host's.
    EXPECT_EQ(state.retrieved_context_blocks.size(), k.output.contains("providerToolEnvelope") ? 1U : 0U) << k.name;
  }
}

// On pass 1, the pass-0 block is kept, and the older pass-1 block with the same tool and section
// is replaced by the new result. The pending state still marks the repropose pass.
TEST(RetrieveAgentRound, RepropsePassMergesAndErrorsKeepThePendingState) {
  AgentProject project;
  ProductionGraphState state = agent_state(project.path(), 1);
  const Json first{{"pass", 0}, {"tool", "read_style_section"}, {"sectionName", "read_style_section"}, {"text", "a"}};
  const Json stale{{"pass", 1}, {"tool", "read_style_section"}, {"sectionName", "read_style_section"}, {"text", "b"}};
  state.retrieved_context_blocks = {first, stale};
  ASSERT_TRUE(finalize_production_retrieve_agent_round(state, reply({tool_call("1", "read_style_section")}), 1));
  ASSERT_EQ(state.retrieved_context_blocks.size(), 2U);
  EXPECT_EQ(state.retrieved_context_blocks[0], first);
  EXPECT_NE(state.retrieved_context_blocks[1].at("text"), "b");
  EXPECT_EQ(state.pending_production_retrieve_provider->at("reproposePass"), true);

  // Pass 1 with nothing run keeps the blocks; pass 0 empties them.
  ProductionGraphState kept = agent_state(project.path(), 1);
  kept.retrieved_context_blocks = {first};
  ASSERT_TRUE(finalize_production_retrieve_agent_round(kept, Json::object(), 1));
  EXPECT_EQ(kept.retrieved_context_blocks, std::vector<Json>{first});

  // A blank projectPath makes the round fail. One milestone is still appended, and the pending
  // provider state is left in place.
  ProductionGraphState no_path = agent_state(" ");
  const std::size_t before = no_path.trace.node_milestones.size();
  auto failed = finalize_production_retrieve_agent_round(no_path, reply({tool_call("1", "read_chapter")}), 0);
  EXPECT_EQ(failed.error(), "production retrieve agent loop missing projectPath");
  EXPECT_EQ(no_path.trace.node_milestones.size(), before + 1);
  EXPECT_TRUE(no_path.pending_production_retrieve_provider);

  // A read_chapter call still fails on a malformed world-bible.json, and the error names that file
  // and begins as a JSON parse error.
  project.write("world-bible.json", "{");
  ProductionGraphState bad_file = agent_state(project.path());
  failed = finalize_production_retrieve_agent_round(bad_file, reply({tool_call("1", "read_chapter")}), 0);
  EXPECT_TRUE(failed.error().starts_with("world-bible.json is not valid JSON (")) << failed.error();

  // Without a pending provider state the finalize has nothing to continue and returns an error
  // straight away.
  ProductionGraphState none = agent_state(project.path());
  none.pending_production_retrieve_provider.reset();
  EXPECT_EQ(finalize_production_retrieve_agent_round(none, Json::object(), 0).error(),
            "production retrieve finalize missing pending provider state");
}

// Language names or codes for English and Burmese map to en and mm, ignoring case and surrounding
// spaces. A blank side gives an empty genre. Other names are lowercased, with inner spaces turned
// into underscores, and joined as "<source>-<target>-literary".
TEST(RetrieveAgentRound, GoldSampleGenreTable) {
  const std::pair<std::pair<const char*, const char*>, const char*> cases[] = {
      {{" English ", "BURMESE "}, "en-mm-literary"},
      {{"en", "my"}, "en-mm-literary"},
      {{"MY", "en"}, "mm-en-literary"},
      {{"burmese", "english"}, "mm-en-literary"},
      {{"  ", "en"}, ""},
      {{"thai", "english"}, "thai-english-literary"},
      {{"en", "old english"}, "en-old_english-literary"},
  };
  for (const auto& [pair, genre] : cases) {
    EXPECT_EQ(gold_sample_genre_for_language_pair(pair.first, pair.second), genre) << pair.first << "/" << pair.second;
  }
}

// Through the installed bodies: the node stops at the retrieve agent, the
// round finalize takes the stored session on, the read tools see chapter
// texts and the glossary on the split chapter store, and no provider key
// planted in the request or the project reaches the stored state or its
// checkpoints.
TEST(RetrieveAgentRound, InstalledBodiesKeepProviderKeysOut) {
  // The project file itself carries a key, so the check also covers keys read from project.json,
  // not just those in the request.
  AgentProject project;
  project.write("project.json", R"({"id":"p1","apiKey":"sk-planted-project"})");
  // The split chapter store, whose catalogue rows carry no texts.
  std::filesystem::remove(project / "chapters.json");
  project.write("chapters/index.json", R"([{"id":"c1","title":"First"}])");
  project.write("chapters/content/c1/source.md", "Aung walked home.");
  project.write("chapters/content/c1/translated.md", "ZawChapterText");
  project.write("terms.json", R"([{"original":"Aung","translated":"ZawGlossaryTerm"}])");
  auto test_db = talmosk::testing::open_test_db();
  // The bodies go back to the defaults however the test ends.
  struct InstalledBodies {
    InstalledBodies() { install_production_node_bodies(); }
    ~InstalledBodies() {
      set_production_node_body(ProductionNodeId::retrieve_context, {});
      set_retrieve_agent_round_finalizer({});
    }
  } installed;

  DesignSessionStartRequest request;
  request.project_id = "p1";
  request.entry_surface = "editor";
  request.scope_chapter_ids = {"c1"};
  request.production_act_request = Json{{"task", "revise"},
                                        {"request",
                                         {{"projectPath", project.path()},
                                          {"settings",
                                           {{"apiKey", "sk-planted-1"},
                                            {"geminiApiKey", "sk-planted-2"},
                                            {"__runtimeSecrets", {{"openai", "sk-planted-3"}}}}}}}};
  auto state = new_production_graph_state(request);
  ASSERT_TRUE(state) << state.error();
  // Agent mode makes the node stop and wait for the provider instead of reading on the host.
  state->production_loop_run_options = pre_retrieve_options(ProductionRetrieveMode::agent);
  // The session must be persisted after the node pauses, because
  // finalize_production_retrieve_provider loads it by session id.
  ASSERT_TRUE(run_production_graph_node(**test_db, *state, ProductionNodeId::retrieve_context, Json::object()));
  ASSERT_TRUE(state->pending_retrieve);
  ASSERT_TRUE(persist_production_graph_state(**test_db, *state));

  ::testing::internal::CaptureStderr();
  auto answered = finalize_production_retrieve_provider(
      **test_db, state->session_id,
      reply({tool_call("1", "read_glossary_slice"), tool_call("2", "read_chapter", Json{{"chapterId", "c1"}})}));
  const std::string logged = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(answered) << answered.error();
  // The answer asks the caller to finalize the retrieve again, meaning the agent loop is still
  // open after this round.
  EXPECT_EQ(answered->at("needsProductionRetrieveFinalize"), true);
  const std::string stored = core::to_compact_json(*answered);
  EXPECT_NE(stored.find("ZawChapterText"), std::string::npos);
  EXPECT_NE(stored.find("ZawGlossaryTerm"), std::string::npos);
  for (const char* key : {"sk-planted-1", "sk-planted-2", "sk-planted-3", "sk-planted-project"}) {
    EXPECT_EQ(stored.find(key), std::string::npos) << key;
  }
  // The search text is the captured log, the main database file, and the write-ahead log when one
  // exists, because recent writes may still sit only in the write-ahead log.
  std::string database = logged + talmosk::testing::read_file(test_db->db_path());
  if (std::filesystem::exists(test_db->db_path().string() + "-wal")) {
    database += talmosk::testing::read_file(test_db->db_path().string() + "-wal");
  }
  for (const char* key : {"sk-planted-1", "sk-planted-2", "sk-planted-3", "sk-planted-project"}) {
    EXPECT_EQ(database.find(key), std::string::npos) << key;
  }
}

}  // namespace retrieve_agent_test
}  // namespace talmosk::production_graph
