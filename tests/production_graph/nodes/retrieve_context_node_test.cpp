/*
 * Checks the host side of context retrieval. It covers planning read tools for the first pass and
 * from harness issue codes, running those tools on project files, running reads in parallel while
 * keeping plan order, merging blocks across passes, and compacting them to fit a model's context
 * window. The node tests then cover run_retrieve_context_node as a whole: its gate, host mode,
 * error handling and agent mode. Small helpers build minimal states, harness signals and one-line
 * renderings of a plan, so each table compares plain strings. RetrieveProject writes the files the
 * tools read, with padded values so trimming is visible.
 */
#include "production_graph/nodes/retrieve_context_node.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "production_graph/orchestrator/production_nodes.hpp"
#include "project_host/files/project_read_cache.hpp"
#include "production_graph/nodes/retrieve_fixture.hpp"

namespace talmosk::production_graph {
namespace retrieve_context_node_test {

using core::Json;

// "/project" is only a placeholder path for tests that plan but never read files. Tests that read
// pass a real folder.
ProductionGraphState retrieve_state(ProductionTask task, std::string project_path = "/project") {
  ProductionGraphState state;
  state.session_id = "s-1";
  state.task = task;
  state.production_act_request = ProductionActRequest{task, Json{{"projectPath", project_path}}};
  return state;
}

// The severity is always BlockedReviewable. Passing a source other than "harness" shows that only
// harness signals drive the plan.
ProductionQualitySignal harness_signal(std::string code, std::string source = "harness") {
  return ProductionQualitySignal{std::move(source), ProductionQualityState::BlockedReviewable, std::move(code), "m"};
}

// Each call becomes "tool compact-json-args", so the expected strings depend on to_compact_json's
// key order.
std::vector<std::string> plan_lines(const std::vector<ProductionRetrievalCall>& calls) {
  std::vector<std::string> lines;
  for (const auto& call : calls) lines.push_back(call.tool + " " + core::to_compact_json(call.args));
  return lines;
}

const ProductionTraceMilestone& last_milestone(const ProductionGraphState& state) {
  return state.trace.node_milestones.back();
}

using retrieve_fixture::pre_retrieve_options;

ProductionLoopRunOptionsState repropose_options(ProductionLoopReproposeOptions repropose) {
  ProductionLoopRunOptionsState options;
  options.repropose = repropose;
  return options;
}

// A small project folder with every file the host retrieval reads.
struct RetrieveProject : retrieve_fixture::ProjectFolder {
  // Without content, the only file is a glossary whose single row has blank terms, so every tool
  // yields empty text and no block. With content, padded values show trimming, a blank glossary
  // row is dropped, and a row whose targetTerm is a number falls back to original and translated.
  explicit RetrieveProject(bool with_content = true) {
    if (with_content) {
      write("terms.json", R"([{"sourceTerm":" Aung ","targetTerm":"အောင်"},{"sourceTerm":" ","original":""},
                              {"original":"Mya","translated":"မြ","targetTerm":5}])");
      write("world-bible.json",
            R"({"promptMemory":" The valley ","entries":[{"canonicalName":"Aung","relationship":"hero"}]})");
      write("style-bible.json", R"({"project":"Saga","toneRegister":"  warm "})");
      write("summaries.json", R"([{"chapterId":"c1","shortSummary":"One."}])");
      write("chapters.json", R"([{"id":"c1","title":" First ","original":" Src ","translated":" Tr "},
                                 {"id":"c2","title":"Second","original":"S2","translated":"T2"}])");
    } else {
      write("terms.json", R"([{"sourceTerm":" ","targetTerm":""}])");
    }
  }
};

// Every first-pass plan starts with the glossary and world bible summary. Memory and chapters
// follow when the scope and target ids, with blanks dropped and duplicates merged, are non-empty.
// Chapters are attached only for revise: field "both" for the assistant context-consult case and
// "translated" for the editor production case. Only the assistant context-consult case adds the
// style bible. Ids are not trimmed: " c3" keeps its space.
TEST(RetrieveContextPlan, FirstPassPlanTable) {
  struct Case {
    const char* name;
    ProductionTask task;
    ProductionEntrySurface surface;
    std::optional<ProductionReviseOrigin> origin;
    std::vector<std::string> scope;
    std::vector<std::string> targets;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"assistant context-consult revise",
       ProductionTask::revise,
       ProductionEntrySurface::assistant,
       ProductionReviseOrigin::context_consult,
       {"c1", " ", "c2"},
       {"c1"},
       {"attach_glossary {}", "attach_world_bible_summary {}", "attach_style_bible {}",
        R"(attach_compact_memory {"chapterIds":["c1","c2"]})",
        R"(attach_chapters {"chapterIds":["c1","c2"],"field":"both"})"}},
      {"editor revise",
       ProductionTask::revise,
       ProductionEntrySurface::editor,
       ProductionReviseOrigin::production,
       {"c1"},
       {"c2"},
       {"attach_glossary {}", "attach_world_bible_summary {}", R"(attach_compact_memory {"chapterIds":["c1","c2"]})",
        R"(attach_chapters {"chapterIds":["c1","c2"],"field":"translated"})"}},
      {"translate with chapters",
       ProductionTask::translate,
       ProductionEntrySurface::assistant,
       ProductionReviseOrigin::context_consult,
       {},
       {" c3"},
       {"attach_glossary {}", "attach_world_bible_summary {}", R"(attach_compact_memory {"chapterIds":[" c3"]})"}},
      {"no chapters",
       ProductionTask::revise,
       ProductionEntrySurface::editor,
       std::nullopt,
       {},
       {"  "},
       {"attach_glossary {}", "attach_world_bible_summary {}"}},
  };
  for (const Case& c : cases) {
    ProductionGraphState state = retrieve_state(c.task);
    state.entry_surface = c.surface;
    state.revise_origin = c.origin;
    state.goal.scope_chapter_ids = c.scope;
    state.draft.target_chapter_ids = c.targets;
    // Pass 0 selects the first-pass plan that this table expects.
    EXPECT_EQ(plan_lines(plan_retrieval_tools(state, 0)), c.expected) << c.name;
  }
}

// Codes are trimmed before matching but compared case-sensitively, and "H_OUT_STYLE_" works as a
// prefix. Tools that need chapter ids are dropped when the goal has none. Calls come out in the
// order of the rules, not of the signals, and codes that match no rule add nothing.
TEST(RetrieveContextPlan, IssueCodePlanTable) {
  struct Case {
    const char* name;
    std::vector<ProductionQualitySignal> signals;
    bool with_chapters;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"protected term and drift",
       {harness_signal("H_REV_PROTECTED_TERM_MISSING"), harness_signal(" H_OUT_PARAGRAPH_DRIFT ")},
       true,
       {R"(attach_world_entities_for_chapters {"chapterIds":["c1"]})",
        R"(search_world_lore {"query":"protected terms"})", R"(attach_chapters {"chapterIds":["c1"],"field":"both"})"}},
      {"protected term without chapters",
       {harness_signal("H_REV_PROTECTED_TERM_MISSING"), harness_signal("H_OUT_PARAGRAPH_DRIFT")},
       false,
       {R"(search_world_lore {"query":"protected terms"})"}},
      {"style prefix", {harness_signal("H_OUT_STYLE_DO_NOT")}, true, {"attach_style_bible {}"}},
      {"shorter than the prefix", {harness_signal("H_OUT_STYL")}, true, {}},
      {"codes are case-sensitive", {harness_signal("h_out_style_x")}, true, {}},
      {"a code of no rule", {harness_signal("H_OUT_SOURCE_ECHO")}, true, {}},
      {"not from the harness", {harness_signal("H_OUT_STYLE_X", "review")}, true, {}},
      {"world bible then style, in rule order",
       {harness_signal("H_PRMT_WORLD_BIBLE_PARSE_SKIP"), harness_signal("STYLE_BIBLE_RECHECK"),
        harness_signal("H_OUT_ENGLISH_RATIO_HIGH")},
       true,
       {"attach_style_bible {}", "attach_world_bible_summary {}"}},
  };
  for (const Case& c : cases) {
    ProductionGraphState state = retrieve_state(ProductionTask::revise);
    state.quality_signals = c.signals;
    if (c.with_chapters) state.goal.scope_chapter_ids = {"c1"};
    EXPECT_EQ(plan_lines(plan_retrieval_from_harness_issues(state)), c.expected) << c.name;
  }
}

// Codes are trimmed. Blank and missing codes and non-harness sources are dropped, but duplicates
// stay ("A" twice). With true, only the Warning-level code "W" remains in this set.
TEST(RetrieveContextPlan, HarnessCodesAndDedupe) {
  ProductionGraphState state = retrieve_state(ProductionTask::revise);
  state.quality_signals = {harness_signal(" A "), harness_signal("   "), harness_signal("B", "review"),
                           harness_signal("A")};
  state.quality_signals.push_back({"harness", ProductionQualityState::Warning, "W", "m"});
  state.quality_signals.push_back({"harness", ProductionQualityState::Warning, std::nullopt, "m"});
  EXPECT_EQ(harness_issue_codes(state, false), (std::vector<std::string>{"A", "A", "W"}));
  EXPECT_EQ(harness_issue_codes(state, true), (std::vector<std::string>{"W"}));

  // Duplicates are judged on the tool plus its args regardless of key order, and the first of each
  // is kept. Calls 0 and 1 match, while a different tool or different args count as distinct.
  const std::vector<ProductionRetrievalCall> calls{{"t", Json{{"b", 1}, {"a", Json::array({true, nullptr})}}},
                                                   {"t", Json{{"a", Json::array({true, nullptr})}, {"b", 1}}},
                                                   {"u", Json{{"b", 1}, {"a", Json::array({true, nullptr})}}},
                                                   {"t", Json{{"b", 2}}}};
  const auto kept = dedupe_retrieval_calls(calls);
  ASSERT_EQ(kept.size(), 3U);
  EXPECT_EQ(kept[1].tool, "u");
  EXPECT_EQ(kept[2].args, (Json{{"b", 2}}));
}

// For each tool the table checks the exact text and the section name. attach_chapters trims ids
// and ignores non-string or blank ones. A field that is not a string gives source and translated
// for every chapter. A tool name with no reader yields empty text under section "context".
TEST(RetrieveContextTools, ToolTextsAndSections) {
  RetrieveProject project;
  struct Case {
    const char* tool;
    Json args;
    const char* section;
    const char* text;
  };
  const Case cases[] = {
      {"attach_glossary", Json::object(), "glossary", "- Aung => အောင်\n- Mya => မြ"},
      {"attach_world_bible_summary", Json::object(), "world_bible", "The valley\n- Aung: hero"},
      {"search_world_lore", Json{{"query", "x"}}, "world_lore_search", "The valley\n- Aung: hero"},
      {"attach_world_entities_for_chapters", Json::object(), "world_entities_compile", "The valley\n- Aung: hero"},
      {"attach_style_bible", Json::object(), "style_bible", "project: Saga\n\ntoneRegister: warm"},
      {"attach_compact_memory", Json::object(), "memory", "c1:\nOne."},
      {"attach_chapters", Json{{"chapterIds", {" c2 ", 4, ""}}, {"field", "source"}}, "chapter_context",
       "## Second\nS2"},
      {"attach_chapters", Json{{"chapterIds", {"c1"}}, {"field", "translated"}}, "chapter_context", "## First\nTr"},
      {"attach_chapters", Json{{"field", 3}}, "chapter_context",
       "## First\nSource:\nSrc\n\nTranslated:\nTr\n\n## Second\nSource:\nS2\n\nTranslated:\nT2"},
      {"attach_outline", Json::object(), "context", ""},
  };
  for (const Case& c : cases) {
    auto text = execute_retrieval_tool(project.path(), c.tool, c.args);
    ASSERT_TRUE(text) << c.tool << ": " << text.error();
    EXPECT_EQ(*text, c.text) << c.tool;
    EXPECT_EQ(retrieval_section_name(c.tool), c.section) << c.tool;
  }

  // Characters, not bytes; the tool keeps its planned name.
  project.write("summaries.json", R"([{"chapterId":"","shortSummary":"  ကခဂဃငစဆ  "}])");
  auto block = build_retrieved_context_block(project.path(), {"attach_compact_memory", Json::object()}, 1);
  ASSERT_TRUE(block && *block);
  EXPECT_EQ(**block, (Json{{"tool", "attach_compact_memory"},
                           {"sectionName", "memory"},
                           {"text", ":\nကခဂဃငစဆ"},
                           {"charCount", 9},
                           {"pass", 1}}));
}

// The reads run on several threads; the first call is held until all the
// others have finished, so a runner that kept completion order would put it
// last.
TEST(RetrieveContextReads, PlanOrderAndFirstErrorUnderParallelReads) {
  // The call named "blank" returns no block, so the result shows that empty reads are dropped
  // without shifting the others.
  std::vector<ProductionRetrievalCall> calls;
  for (const char* tool : {"a", "b", "blank", "d", "e"}) calls.push_back({tool, Json::object()});

  // run_held blocks call "a" until every other call has finished, so "a" finishes last. It also
  // records how many calls ran at once, which must never exceed 4.
  auto run_held = [&calls](std::function<core::Result<std::optional<Json>>(const ProductionRetrievalCall&)> answer) {
    std::mutex mutex;
    std::condition_variable others_done;
    std::size_t finished = 0;
    std::atomic<int> running{0};
    std::atomic<int> most_running{0};
    auto outcome = run_retrieve_reads_bounded_with(calls, [&](const ProductionRetrievalCall& call) {
      const int now = ++running;
      int seen = most_running.load();
      // Lock-free raise of the recorded peak. compare_exchange_weak reloads seen on failure and
      // stops once the stored peak is at least now.
      while (now > seen && !most_running.compare_exchange_weak(seen, now)) {
      }
      if (call.tool == "a") {
        std::unique_lock lock(mutex);
        others_done.wait(lock, [&] { return finished == calls.size() - 1; });
      }
      auto result = answer(call);
      --running;
      if (call.tool != "a") {
        std::lock_guard lock(mutex);
        ++finished;
        others_done.notify_all();
      }
      return result;
    });
    EXPECT_LE(most_running.load(), 4);
    return outcome;
  };

  // Results must come out in plan order, even though "a" finished last and "blank" produced
  // nothing.
  auto blocks = run_held([](const ProductionRetrievalCall& call) -> core::Result<std::optional<Json>> {
    if (call.tool == "blank") return std::optional<Json>();
    return std::optional<Json>(Json{{"tool", call.tool}});
  });
  ASSERT_TRUE(blocks) << blocks.error();
  std::vector<std::string> tools;
  for (const Json& block : *blocks) tools.push_back(block.at("tool"));
  EXPECT_EQ(tools, (std::vector<std::string>{"a", "b", "d", "e"}));

  // Both "a" and "e" fail, and "a" finishes after "e". The reported error is still "a"'s, so the
  // first planned failure decides.
  auto failed = run_held([](const ProductionRetrievalCall& call) -> core::Result<std::optional<Json>> {
    if (call.tool == "a" || call.tool == "e") return core::fail("failed " + call.tool);
    return std::optional<Json>();
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "failed a");
}

// Blocks are keyed by pass, tool and section name. A new block replaces an old one with the same
// key. The three expectations show the result ordered by pass, then tool, then section, whatever
// order the inputs came in.
TEST(RetrieveContextMerge, KeysByPassToolAndSection) {
  const Json first_style{{"pass", 0}, {"tool", "attach_style_bible"}, {"sectionName", "style_bible"}, {"text", "0"}};
  const Json first_glossary{{"pass", 0}, {"tool", "attach_glossary"}, {"sectionName", "glossary"}, {"text", "g"}};
  const Json repropose_style{
      {"pass", 1}, {"tool", "attach_style_bible"}, {"sectionName", "style_bible"}, {"text", "1"}};
  const Json second_repropose{
      {"pass", 1}, {"tool", "attach_style_bible"}, {"sectionName", "style_bible"}, {"text", "2"}};
  const Json odd{{"pass", -1}, {"tool", 7}, {"text", "odd"}, {"extra", true}};

  EXPECT_EQ(merge_retrieved_context_blocks({first_style, first_glossary}, {repropose_style}),
            (std::vector<Json>{first_glossary, first_style, repropose_style}));
  EXPECT_EQ(merge_retrieved_context_blocks({first_style, repropose_style}, {second_repropose}),
            (std::vector<Json>{first_style, second_repropose}));
  // A block without a readable pass, tool or section counts as pass 0 with
  // empty names and keeps its other members.
  EXPECT_EQ(merge_retrieved_context_blocks({first_style}, {odd}), (std::vector<Json>{odd, first_style}));
}

// For window 4096 the budget is 3072 characters. The first block is trimmed to 3000 characters and
// its stale charCount of 1 is recomputed. The second block gets the 72 characters left, which are
// 70 "b" and two spaces, so it is cut, trimmed to 70 and marked. The third block is dropped
// because nothing remains. Under "auto", a window of 8193 or none leaves the blocks alone. "on"
// without a usable window, and "off", also leave them unchanged.
TEST(RetrieveContextCompaction, WindowSettingAndBudgetTable) {
  const std::string three_thousand(3000, 'a');
  const std::string five_hundred = std::string(70, 'b') + "  " + std::string(428, 'c');
  const std::vector<Json> blocks{Json{{"tool", "x"}, {"text", "  " + three_thousand + " "}, {"charCount", 1}},
                                 Json{{"tool", "y"}, {"text", five_hundred}}, Json{{"tool", "z"}, {"text", "later"}}};
  const std::string cut_text = std::string(70, 'b') + "\n...[trimmed for context budget]";
  struct Case {
    const char* name;
    std::optional<std::uint32_t> window;
    std::optional<std::string> setting;
    bool unchanged;
  };
  const Case cases[] = {
      {"auto, window 4096: budget 3072", 4096, std::nullopt, false},
      {"other text behaves as auto", 4096, "sometimes", false},
      {"auto, window 8193", 8193, "auto", true},
      {"auto, no window", std::nullopt, std::nullopt, true},
      {"on, no window", std::nullopt, "on", true},
      {"on, window 0 is unknown", 0, "on", true},
      {"auto, window 0", 0, std::nullopt, true},
      {"off, small window", 100, "off", true},
  };
  for (const Case& c : cases) {
    const auto compacted = compact_retrieved_context_blocks(blocks, c.window, c.setting);
    if (c.unchanged) {
      EXPECT_EQ(compacted, blocks) << c.name;
      continue;
    }
    ASSERT_EQ(compacted.size(), 2U) << c.name;
    EXPECT_EQ(compacted[0].at("text"), three_thousand) << c.name;
    EXPECT_EQ(compacted[0].at("charCount"), 3000) << c.name;
    EXPECT_EQ(compacted[1].at("text"), cut_text) << c.name;
    EXPECT_EQ(compacted[1].at("charCount"), 70) << c.name;
  }

  // "on" with a large window caps at 8000 characters; blank blocks are dropped.
  const std::vector<Json> large{Json{{"text", "   "}}, Json("not an object"), Json{{"text", std::string(9000, 'q')}}};
  const auto capped = compact_retrieved_context_blocks(large, 100000, "on");
  ASSERT_EQ(capped.size(), 1U);
  EXPECT_EQ(capped[0].at("charCount"), 8000);
  // Characters, not bytes: Burmese letters are three bytes each.
  std::string burmese;
  for (int i = 0; i < 10; ++i) burmese += "\u1000";
  // A window of 8 gives a budget of 6 characters under auto, which is 18 bytes of three-byte
  // letters. The count excludes the marker.
  const auto small = compact_retrieved_context_blocks({Json{{"text", burmese}}}, 8, "auto");
  EXPECT_EQ(small[0].at("text"), std::string(burmese, 0, 18) + "\n...[trimmed for context budget]");
  EXPECT_EQ(small[0].at("charCount"), 6);
}

// Every case ends at the gate, leaving a started and a completed "gate-skipped" milestone. On pass
// 0 a skip empties the held blocks. Cases that carry feedback are on the repropose pass and keep
// the blocks.
TEST(RetrieveContextNode, GateTable) {
  struct Case {
    const char* name;
    std::function<void(ProductionGraphState&)> setup;
    std::size_t blocks_after;
  };
  const Json held{{"pass", 0}, {"tool", "attach_glossary"}, {"sectionName", "glossary"}, {"text", "g"}};
  const Case cases[] = {
      {"translate without anchors empties the blocks", [](ProductionGraphState&) {}, 0},
      {"no project path",
       [](ProductionGraphState& s) {
         s.task = ProductionTask::revise;
         s.production_act_request->request = Json{{"projectPath", "  "}};
       },
       0},
      {"preRetrieve none",
       [](ProductionGraphState& s) {
         s.task = ProductionTask::revise;
         s.production_loop_run_options = pre_retrieve_options(ProductionRetrieveMode::none);
       },
       0},
      {"postFeedbackRetrieve none keeps the blocks",
       [](ProductionGraphState& s) {
         s.production_feedback = ProductionFeedbackSnapshot{};
         s.quality_signals = {harness_signal("H_OUT_STYLE_X")};
         ProductionLoopReproposeOptions repropose;
         repropose.post_feedback_retrieve = ProductionRetrieveMode::none;
         s.production_loop_run_options = repropose_options(repropose);
       },
       1},
      {"repropose with a code of no rule",
       [](ProductionGraphState& s) {
         s.production_feedback = ProductionFeedbackSnapshot{};
         s.quality_signals = {harness_signal("H_OUT_SOURCE_ECHO")};
       },
       1},
  };
  for (const Case& c : cases) {
    ProductionGraphState state = retrieve_state(ProductionTask::translate);
    state.retrieved_context_blocks = {held};
    c.setup(state);
    ASSERT_TRUE(run_retrieve_context_node(state)) << c.name;
    EXPECT_EQ(state.retrieved_context_blocks.size(), c.blocks_after) << c.name;
    ASSERT_EQ(state.trace.node_milestones.size(), 2U) << c.name;
    EXPECT_EQ(last_milestone(state).detail, "gate-skipped") << c.name;
    EXPECT_EQ(last_milestone(state).status, ProductionTraceMilestoneStatus::completed) << c.name;
  }
}

// Host retrieval clears all three pending flags. In the detail, tools counts planned calls, blocks
// counts blocks after the merge, and chars is their total. On the repropose pass, the held pass-0
// style block stays ahead of the new pass-1 one, so blocks=2 though only one tool ran.
TEST(RetrieveContextNode, HostRetrievalDetailsAndState) {
  RetrieveProject project;
  RetrieveProject empty(false);
  struct Case {
    const char* name;
    const RetrieveProject* project;
    std::function<void(ProductionGraphState&)> setup;
    const char* detail;
    std::vector<std::string> tools;
  };
  const Case cases[] = {
      {"editor revise, first pass",
       &project,
       [](ProductionGraphState&) {},
       "mode=host pass=0 tools=4 blocks=4 chars=69",
       {"attach_glossary", "attach_world_bible_summary", "attach_compact_memory", "attach_chapters"}},
      {"translate with anchors",
       &project,
       [](ProductionGraphState& s) {
         s.task = ProductionTask::translate;
         s.goal.anchor_ids = {"a1"};
       },
       "mode=host pass=0 tools=3 blocks=3 chars=58",
       {"attach_glossary", "attach_world_bible_summary", "attach_compact_memory"}},
      {"blank glossary and empty world bible",
       &empty,
       [](ProductionGraphState& s) { s.goal.scope_chapter_ids.clear(); },
       "mode=host pass=0 tools=2 blocks=0 chars=0",
       {}},
      {"repropose merges behind the first pass",
       &project,
       [](ProductionGraphState& s) {
         s.production_feedback = ProductionFeedbackSnapshot{};
         s.quality_signals = {harness_signal("H_OUT_STYLE_X")};
       },
       "mode=host pass=1 tools=1 blocks=2 chars=33",
       {"attach_style_bible", "attach_style_bible"}},
  };
  for (const Case& c : cases) {
    ProductionGraphState state = retrieve_state(ProductionTask::revise, c.project->path());
    state.goal.scope_chapter_ids = {"c1"};
    state.retrieved_context_blocks = {
        Json{{"pass", 0}, {"tool", "attach_style_bible"}, {"sectionName", "style_bible"}, {"text", "old"}}};
    state.pending_retrieve = true;
    state.pending_production_retrieve_provider = Json::object();
    state.production_loop.pending_retrieve_continuation = true;
    c.setup(state);
    ASSERT_TRUE(run_retrieve_context_node(state)) << c.name;
    EXPECT_EQ(last_milestone(state).detail, c.detail) << c.name;
    std::vector<std::string> tools;
    for (const Json& block : state.retrieved_context_blocks) tools.push_back(block.at("tool"));
    EXPECT_EQ(tools, c.tools) << c.name;
    EXPECT_FALSE(state.pending_retrieve) << c.name;
    EXPECT_FALSE(state.pending_production_retrieve_provider) << c.name;
    EXPECT_FALSE(state.production_loop.pending_retrieve_continuation) << c.name;
  }
}

// A read error returns before anything is stored: the held blocks stay untouched, and the last
// milestone is still the started one.
TEST(RetrieveContextNode, ReadErrorsLeaveTheBlocksAndNoCompletedMilestone) {
  RetrieveProject project;
  project.write("world-bible.json", "{not json");
  ProductionGraphState state = retrieve_state(ProductionTask::revise, project.path());
  const Json held{{"pass", 0}, {"tool", "attach_glossary"}, {"text", "kept"}};
  state.retrieved_context_blocks = {held};
  auto failed = run_retrieve_context_node(state);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("world-bible.json is not valid JSON (")) << failed.error();
  EXPECT_EQ(state.retrieved_context_blocks, std::vector<Json>{held});
  EXPECT_EQ(last_milestone(state).status, ProductionTraceMilestoneStatus::started);

  // Two failing reads: the one planned first decides, whatever finished first.
  project.write("terms.json", "[");
  failed = run_retrieve_context_node(state);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("terms.json is not valid JSON (")) << failed.error();
}

// With agent mode set, revise first reads on the host, and the four host blocks replace the held
// one. A first translate pass does no host read and keeps the held block. Either way, the pending
// request is stored under runId "s-1:retrieve:0" and is not a repropose pass.
TEST(RetrieveContextNode, AgentModeStoresThePendingRequest) {
  RetrieveProject project;
  struct Case {
    const char* name;
    ProductionTask task;
    const char* detail;
    std::size_t blocks;
  };
  const Case cases[] = {
      {"revise pre-retrieves on the host", ProductionTask::revise,
       "mode=agent pass=0 await-retrieve-provider hostBlocks=4", 4},
      {"first translate pass goes to the agent alone", ProductionTask::translate,
       "mode=agent pass=0 await-retrieve-provider", 1},
  };
  for (const Case& c : cases) {
    ProductionGraphState state = retrieve_state(c.task, project.path());
    state.goal.scope_chapter_ids = {"c1"};
    state.goal.anchor_ids = {"a1"};
    state.retrieved_context_blocks = {Json{{"tool", "held"}}};
    state.production_loop_run_options = pre_retrieve_options(ProductionRetrieveMode::agent);
    ASSERT_TRUE(run_retrieve_context_node(state)) << c.name;
    EXPECT_EQ(last_milestone(state).detail, c.detail) << c.name;
    EXPECT_EQ(state.retrieved_context_blocks.size(), c.blocks) << c.name;
    EXPECT_TRUE(state.pending_retrieve) << c.name;
    EXPECT_EQ(state.production_loop.pending_retrieve_continuation, true) << c.name;
    ASSERT_TRUE(state.pending_production_retrieve_provider) << c.name;
    EXPECT_EQ(state.pending_production_retrieve_provider->at("runId"), "s-1:retrieve:0") << c.name;
    EXPECT_EQ(state.pending_production_retrieve_provider->at("reproposePass"), false) << c.name;
  }
}

}  // namespace retrieve_context_node_test
}  // namespace talmosk::production_graph
