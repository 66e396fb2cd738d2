/*
 * Tests the compile_design and compile_memories node steps, plus two helpers, on the shared
 * NodeTest fixture, which installs the node bodies and opens a fresh database for each test. Each
 * fixture test builds a state with node_test_state and adjusts fields such as the probed context
 * window, anchor ids or pending gold sample strings. It then runs one node with run and checks the
 * closing milestone detail and the snapshot or memory left on the state. Design anchors are
 * written straight into the database by add_anchor so compile_design can read them back. The plain
 * TEST cases check compact JSON text and blank-field pruning without a database.
 */
#include "production_graph/nodes/compile_nodes.hpp"

#include "core/json_text.hpp"
#include "db/design_anchors.hpp"
#include "production_node_fixture.hpp"

namespace talmosk::production_graph {
namespace compile_nodes_test {

using core::Json;
using production_node_fixture::closing_milestone;
using production_node_fixture::node_test_state;
using Node = ProductionNodeId;

// Adds anchor seeding on top of NodeTest's installed node bodies and per-test database.
class CompileNodes : public production_node_fixture::NodeTest {
 protected:
  // Stores one design anchor for project p1 and chapter ch1 at paragraph 2, where only the id and
  // status vary; the tests expect only a row with status open to become a note. A failing ASSERT
  // here returns from this helper only, not from the calling test.
  void add_anchor(const std::string& id, const std::string& status) {
    const Json anchor{{"id", id},           {"projectId", "p1"},     {"chapterId", "ch1"},
                      {"paragraphIndex", 2}, {"startInParagraph", 0}, {"endInParagraph", 4},
                      {"excerpt", "text"},   {"intent", "tone_anchor"}, {"status", status}};
    ASSERT_TRUE(db::upsert_design_anchor_row(db(), anchor));
  }
};

// The table fixes the compact format. Object keys are sorted by byte order, so Z comes before a
// and a before b, and keys stay unquoted even when they hold a space. Strings, numbers and
// literals are written as JSON with their escapes kept.
TEST(CompactText, WritesKeysUnquotedInByteOrderAndScalarsAsJson) {
  const struct {
    Json value;
    std::string text;
  } cases[] = {
      {Json{{"b", 1}, {"a", {{"c", Json::array({true, nullptr})}}}}, "{a:{c:[true,null]},b:1}"},
      {Json{{"b", Json::array({1, true})}, {"a", nullptr}}, "{a:null,b:[1,true]}"},
      {Json::array(), "[]"},
      {Json::object(), "{}"},
      {Json("say \"hi\"\n"), "\"say \\\"hi\\\"\\n\""},
      {Json{{"Z", 1}, {"a b", "x"}}, "{Z:1,a b:\"x\"}"},
      {Json(2.5), "2.5"},
  };
  // Dumping the input on failure identifies the case, since the table has no names.
  for (const auto& c : cases) EXPECT_EQ(core::json_value_to_compact_text(c.value), c.text) << c.value.dump();
}

// The skip detail appears only for translate with a probe from 1 to 8192 inclusive. A probe of
// 8193, a zero probe, no probe, and a revise at 8192 all compile and report anchors=0.
TEST_F(CompileNodes, DesignCompileIsSkippedOnlyForASmallTranslateWindowWithNothingToCarry) {
  const struct {
    const char* task;
    std::optional<std::uint32_t> probe;
    const char* detail;
  } cases[] = {
      {"translate", 8192, "small-context-kernel-skip"}, {"translate", 1, "small-context-kernel-skip"},
      {"translate", 8193, "anchors=0"},                 {"translate", 0, "anchors=0"},
      {"translate", std::nullopt, "anchors=0"},         {"revise", 8192, "anchors=0"},
  };
  for (const auto& c : cases) {
    ProductionGraphState state = node_test_state(c.task, Json::object());
    state.production_loop.probed_context_window_tokens = c.probe;
    ASSERT_TRUE(run(state, Node::compile_design));
    // value_or(99) only labels a missing probe in the failure message.
    EXPECT_EQ(closing_milestone(state).second, c.detail) << c.task << " " << c.probe.value_or(99);
    // A skipped compile leaves design_compile unset; every other case stores a snapshot even when
    // it has zero notes.
    EXPECT_EQ(state.design_compile.has_value(), std::string(c.detail) != "small-context-kernel-skip");
  }
}

TEST_F(CompileNodes, DesignCompileKeepsOpenAnchorsAccumulatesGoldSamplesAndDedupesFeedback) {
  add_anchor("a1", "open");
  add_anchor("a2", "resolved");
  ProductionGraphState state = node_test_state("translate", Json{{"languageTo", "my"}});
  // Ids are trimmed and blanks dropped, so only a1 and a2 are looked up; a1 is the only open one,
  // which gives anchors=1.
  state.goal.anchor_ids = {"  a1 ", "", "a2"};
  state.pending_design_gold_sample_strings = {"g1"};
  ProductionQualitySignal signal{.source = "harness", .severity = ProductionQualityState::Warning,
                                 .code = "C1", .message = "M"};
  state.quality_signals = {signal, signal};
  // The two signals differ only in code and collapse into one feedback entry, because the entry
  // keeps source, message and a null proposalId but not the code.
  state.quality_signals[1].code = "C2";
  ASSERT_TRUE(run(state, Node::compile_design));
  EXPECT_EQ(closing_milestone(state).second, "anchors=1");
  ASSERT_TRUE(state.design_compile);
  const ProductionDesignCompileSnapshot& snapshot = *state.design_compile;
  ASSERT_EQ(snapshot.notes.size(), 1U);
  EXPECT_EQ(snapshot.notes[0].at("id"), "a1");
  EXPECT_EQ(snapshot.notes[0].at("paragraphIndex"), 2);
  EXPECT_TRUE(snapshot.notes[0].contains("instruction"));
  // Seven keys in all, including instruction, which the stored anchor row did not have.
  EXPECT_EQ(snapshot.notes[0].size(), 7U);
  EXPECT_EQ(snapshot.scope, (Json{{"chapterIds", {"ch1"}}, {"targetLanguage", "my"}}));
  ASSERT_TRUE(snapshot.harness_feedback);
  ASSERT_EQ(snapshot.harness_feedback->size(), 1U);
  EXPECT_EQ(snapshot.harness_feedback->front(), (Json{{"source", "harness"}, {"message", "M"}, {"proposalId", nullptr}}));
  // The pending strings are consumed by the compile and kept in the snapshot, as the second run
  // below shows.
  EXPECT_TRUE(state.pending_design_gold_sample_strings.empty());

  // A second compile appends the new pending string to the kept one, and a
  // padded previous target language wins over the request's.
  state.design_compile->scope["targetLanguage"] = "  de  ";
  // Refilled because the first run emptied the pending list.
  state.pending_design_gold_sample_strings = {"g1"};
  ASSERT_TRUE(run(state, Node::compile_design));
  EXPECT_EQ(state.design_compile->gold_sample_strings, (std::vector<std::string>{"g1", "g1"}));
  EXPECT_EQ(state.design_compile->scope.at("targetLanguage"), "de");
}

TEST_F(CompileNodes, DesignCompileWithoutLanguageSaysTargetAndWithoutAnchorIdsAsksNoDatabase) {
  ProductionGraphState state = node_test_state("translate", Json::object());
  state.goal.anchor_ids = {" ", ""};
  state.project_id = "";  // the listing would refuse a blank project id
  // With only blank ids the node never lists anchors, so the blank project id does not fail this
  // run.
  ASSERT_TRUE(run(state, Node::compile_design));
  // With no languageTo in the request, the scope falls back to the literal word target.
  EXPECT_EQ(state.design_compile->scope.at("targetLanguage"), "target");
  EXPECT_TRUE(state.design_compile->notes.empty());

  state.goal.anchor_ids = {"a1"};
  // One real id makes the node list anchors, and the blank project id then surfaces as the step's
  // error.
  const auto refused = run(state, Node::compile_design);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "design anchor projectId is required");
}

// Mode on drops project memories even at a 200000 window, and off keeps them at 4096. Auto drops
// them at a probed 4096 but keeps them with no probe, and an unrecognised mode at 8193 keeps them.
TEST_F(CompileNodes, MemoriesFollowTheCompileModeAndTheWindow) {
  const Json summaries = Json::array({Json{{"chapterId", "c0"}, {"continuityMemory", "Earlier events."}}});
  const struct {
    const char* mode;
    std::optional<std::uint32_t> probe;
    const char* detail;
    bool include;
  } cases[] = {
      {"on", 200000, "prior-chapter-only", false},      {"off", 4096, "project+chapter-memories", true},
      {"auto", 4096, "prior-chapter-only", false},      {"auto", std::nullopt, "project+chapter-memories", true},
      {"weird", 8193, "project+chapter-memories", true},
  };
  for (const auto& c : cases) {
    ProductionGraphState state = node_test_state(
        "translate", Json{{"settings", {{"compactProductionCompile", c.mode}}}, {"summaries", summaries}});
    state.production_loop.probed_context_window_tokens = c.probe;
    ASSERT_TRUE(run(state, Node::compile_memories));
    EXPECT_EQ(closing_milestone(state).second, c.detail) << c.mode;
    // The includeProjectMemories flag must agree with the milestone detail in every case.
    EXPECT_EQ(state.production_loop.compiled_memories->at("includeProjectMemories"), c.include) << c.mode;
  }
}

TEST_F(CompileNodes, MemoriesOfOnlyTheRecentChapterFallBackToItsSummary) {
  // The padded id and summary show trimming in the built summary; the c9 entry has no summary
  // fields.
  const Json recent = Json{{"chapterId", " c1 "}, {"translatedSummary", " Then. "}, {"toneNotes", "dry"}};
  ProductionGraphState state = node_test_state(
      "translate", Json{{"recentChapters", {recent, Json{{"chapterId", "c9"}}}},
                        {"summaries", {Json{{"chapterId", "c1"}, {"shortSummary", "own"}}}}});
  ASSERT_TRUE(run(state, Node::compile_memories));
  const Json& memory = *state.production_loop.compiled_memories;
  EXPECT_EQ(closing_milestone(state).second, "project+chapter-memories");
  EXPECT_EQ(memory.at("includeProjectMemories"), true);
  // The recent chapter's translatedSummary fills both shortSummary and continuityMemory, and
  // toneNotes becomes styleMemory; the summaries entry's own text for c1 is not used.
  EXPECT_EQ(memory.at("summary"),
            (Json{{"shortSummary", "Then."}, {"continuityMemory", "Then."}, {"styleMemory", "dry"}}));
  // Only the first recent chapter is kept, and it is stored untrimmed with its padded chapterId.
  EXPECT_EQ(memory.at("recentChapters"), Json::array({recent}));

  // A null translatedSummary hides the source summary.
  const Json prior = build_prior_chapter_memory({Json{{"translatedSummary", nullptr}, {"sourceSummary", "x"}}});
  // A translatedSummary key holding null still blocks sourceSummary: the placeholder line is used
  // and continuityMemory stays empty.
  EXPECT_EQ(prior.at("summary").at("shortSummary"), "No prior chapter summary loaded.");
  EXPECT_EQ(prior.at("summary").at("continuityMemory"), "");
}

TEST_F(CompileNodes, MemoriesDropTheStoredCompileOnlyWhenTheyChange) {
  ProductionGraphState state =
      node_test_state("translate", Json{{"summaries", {Json{{"chapterId", "c0"}, {"text", "Earlier."}}}}});
  state.production_loop.production_compile = Json{{"prompt", "p"}};
  ASSERT_TRUE(run(state, Node::compile_memories));
  EXPECT_FALSE(state.production_loop.production_compile) << "the first run always compiles afresh";

  state.production_loop.production_compile = Json{{"prompt", "p"}};
  ASSERT_TRUE(run(state, Node::compile_memories));
  EXPECT_TRUE(state.production_loop.production_compile) << "an unchanged memory keeps the compile";

  // Switching the mode to on changes the computed memory, so the stored compile is dropped.
  state.production_act_request->request["settings"] = Json{{"compactProductionCompile", "on"}};
  ASSERT_TRUE(run(state, Node::compile_memories));
  EXPECT_FALSE(state.production_loop.production_compile) << "a mode flip changes the memory";

  // Without an act request the node reports skipped-no-production and leaves the stored compile in
  // place.
  state.production_act_request.reset();
  state.production_loop.production_compile = Json{{"prompt", "p"}};
  ASSERT_TRUE(run(state, Node::compile_memories));
  EXPECT_EQ(closing_milestone(state).second, "skipped-no-production");
  EXPECT_TRUE(state.production_loop.production_compile);
}

// A whitespace-only goalAim, an empty gswPickedIds array and a null checkpointId are removed. The
// other key with an empty string stays, and so does harnessFeedback holding one empty object.
TEST(DesignCompileFields, PruneRemovesOnlyTheBlankVisitedMembers) {
  Json value{{"goalAim", "   "},           {"gswPickedIds", Json::array()}, {"proposalId", "p"},
             {"harnessFeedback", {Json::object()}}, {"checkpointId", nullptr},  {"other", ""}};
  prune_blank_design_compile_fields(value);
  EXPECT_EQ(value, (Json{{"proposalId", "p"}, {"harnessFeedback", {Json::object()}}, {"other", ""}}));
  Json scalar = "x";
  // A non-object value passes through unchanged.
  prune_blank_design_compile_fields(scalar);
  EXPECT_EQ(scalar, "x");
}

}  // namespace compile_nodes_test
}  // namespace talmosk::production_graph
