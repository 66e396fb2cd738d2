// The retrieve_gold_exemplars node: what it asks the warehouse on each pass,
// when it does not ask, and what it keeps of the reply.
#include "production_graph/nodes/gold_exemplar_node.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "production_graph/nodes/production_node_bodies.hpp"
#include "production_graph/orchestrator/production_nodes.hpp"
#include "support/gold_sample_warehouse.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::production_graph {
namespace gold_exemplar_node_test {

using core::Json;

// Builds a state for project p1 on the editor surface with ch1 in scope and the request wrapped
// under a task. Unlike node_test_state it sets no target chapters. If creation fails, it records a
// test failure and returns an empty state instead of dereferencing the error.
ProductionGraphState gold_state(Json request, std::string task = "translate") {
  DesignSessionStartRequest start;
  start.project_id = "p1";
  start.entry_surface = "editor";
  start.scope_chapter_ids = {"ch1"};
  start.production_act_request = Json{{"task", std::move(task)}, {"request", std::move(request)}};
  auto state = new_production_graph_state(start);
  EXPECT_TRUE(state) << state.error();
  return state ? std::move(*state) : ProductionGraphState{};
}

// Extra keys overwrite or add through update, so a case can blank or replace one field of the base
// request.
Json translate_request(Json extra = Json::object()) {
  Json request{{"languageFrom", "en"}, {"languageTo", "mm"}, {"sourceText", "The river ran dark."}};
  request.update(extra);
  return request;
}

// Warning is the default severity; the remediation cases show that a BlockedReviewable signal
// leads to no call.
ProductionQualitySignal harness_signal(std::string code, ProductionQualityState severity = ProductionQualityState::Warning) {
  return ProductionQualitySignal{.source = "harness", .severity = severity, .code = std::move(code), .message = "m"};
}

// Records every call and answers with `reply`.
struct RecordingWarehouse {
  // The default reply holds one sample and one picked id; a test may replace it with other JSON or
  // a failure.
  core::Result<Json> reply = Json{{"samples", {"Narration: A."}}, {"pickedIds", {"g1"}}};
  std::vector<std::pair<std::string, Json>> calls;

  // The lambda captures this, so the warehouse must outlive the dispatch it returns; each call is
  // appended to calls in order.
  GoldSampleDispatch dispatch() {
    return [this](std::string_view method, const Json& request) {
      calls.emplace_back(std::string(method), request);
      return reply;
    };
  }
};

// The two milestones of the node: started without detail, completed with it.
std::optional<std::string> gold_detail(const ProductionGraphState& state) {
  const auto& milestones = state.trace.node_milestones;
  EXPECT_EQ(milestones.size(), 2u);
  // Returning early avoids indexing a short vector once the size check has already failed.
  if (milestones.size() != 2) return std::nullopt;
  EXPECT_EQ(milestones[0].status, ProductionTraceMilestoneStatus::started);
  EXPECT_EQ(milestones[0].detail, std::nullopt);
  EXPECT_EQ(milestones[1].node_id, ProductionNodeId::retrieve_gold_exemplars);
  EXPECT_EQ(milestones[1].status, ProductionTraceMilestoneStatus::completed);
  return milestones[1].detail;
}

TEST(GoldExemplarNode, TheFirstPassAsksForCompileSamples) {
  struct Case {
    Json extra;
    std::optional<std::uint32_t> window;
    Json expected;
  };
  // The request sent for en to mm with no style, window or held samples; each case changes only
  // the keys passed to with.
  const Json base{{"pairId", "en-mm-literary"},
                  {"genreId", nullptr},
                  {"matchText", "The river ran dark."},
                  {"excludeTexts", Json::array()},
                  {"limit", 4}};
  const auto with = [&base](Json changes) {
    Json expected = base;
    expected.update(changes);
    return expected;
  };
  // From the bible samples only objects with a text key count, even an empty one. From the held
  // strings, blanks and non-strings drop. The result is Kept., the empty text, then Narration:
  // Held.
  Json bible_samples = Json::array({Json{{"text", "Kept."}}, Json{{"text", ""}}, Json{{"label", "x"}}, "raw"});
  Json held_samples = Json::object();
  held_samples["styleBible"] = Json{{"goldSamples", bible_samples}};
  held_samples["gswGoldSampleStrings"] = Json::array({"Narration: Held.", " ", 5});
  // A 4096 window lowers limit from 4 to 1, while 8193 and 0 keep 4. Literal, once trimmed, a
  // blank style or a non-string style sends a null genreId, while noir is trimmed into genreId.
  // Full language names map to the en-mm pair, and other names join with underscores.
  const Case cases[] = {
      {Json::object(), std::nullopt, base},
      {Json::object(), 4096u, with({{"limit", 1}})},
      {Json::object(), 8193u, base},
      {Json::object(), 0u, base},
      {{{"style", " literal\t"}}, std::nullopt, base},
      {{{"style", "  noir "}}, std::nullopt, with({{"genreId", "noir"}})},
      {{{"style", " "}}, std::nullopt, base},
      {{{"style", 3}}, std::nullopt, base},
      {{{"languageFrom", " English "}, {"languageTo", "BURMESE"}}, std::nullopt, base},
      {{{"languageFrom", "thai"}, {"languageTo", "old english"}}, std::nullopt,
       with({{"pairId", "thai-old_english-literary"}})},
      {held_samples, std::nullopt, with({{"excludeTexts", {"Kept.", "", "Narration: Held."}}})},
  };
  for (const Case& c : cases) {
    ProductionGraphState state = gold_state(translate_request(c.extra));
    state.production_loop.probed_context_window_tokens = c.window;
    RecordingWarehouse warehouse;
    run_retrieve_gold_exemplars_node(state, warehouse.dispatch());
    ASSERT_EQ(warehouse.calls.size(), 1u) << c.extra;
    EXPECT_EQ(warehouse.calls[0].first, "host_gold_sample_select_for_compile");
    EXPECT_EQ(warehouse.calls[0].second, c.expected) << c.extra;
    EXPECT_EQ(gold_detail(state), "gsw=1");
  }
}

TEST(GoldExemplarNode, NothingIsAskedWithoutAPairOrAText) {
  struct Case {
    Json request;
    std::string task;
  };
  // A blank target, a non-string source language, or blank match text leaves no pair or text. A
  // revise with no draftText has nothing to match, even with a source text.
  const Case cases[] = {
      {translate_request({{"languageTo", " "}}), "translate"},
      {translate_request({{"languageFrom", 7}}), "translate"},
      {translate_request({{"sourceText", " \n"}}), "translate"},
      {translate_request({{"draftText", " "}}), "revise"},  // a revise reads the draft, not the source
      {translate_request(), "revise"},
  };
  for (const Case& c : cases) {
    ProductionGraphState state = gold_state(c.request, c.task);
    // Preset values show that a pass with no call leaves both lists untouched.
    state.gsw_picked_ids = {"kept"};
    state.pending_design_gold_sample_strings = {"still here"};
    RecordingWarehouse warehouse;
    run_retrieve_gold_exemplars_node(state, warehouse.dispatch());
    EXPECT_TRUE(warehouse.calls.empty()) << c.request;
    EXPECT_EQ(gold_detail(state), "gsw=0");
    EXPECT_EQ(state.gsw_picked_ids, std::vector<std::string>{"kept"});
    EXPECT_EQ(state.pending_design_gold_sample_strings, std::vector<std::string>{"still here"});
  }

  // A revise with a draft matches on the draft text.
  ProductionGraphState revise = gold_state(translate_request({{"draftText", "A draft."}}), "revise");
  RecordingWarehouse warehouse;
  run_retrieve_gold_exemplars_node(revise, warehouse.dispatch());
  ASSERT_EQ(warehouse.calls.size(), 1u);
  EXPECT_EQ(warehouse.calls[0].second.at("matchText"), "A draft.");
}

TEST(GoldExemplarNode, AReproposePassAsksForRemediationOnlyWhenTheWarningsCallForIt) {
  struct Case {
    std::vector<ProductionQualitySignal> signals;
    std::optional<Json> issue_codes;  // none: no call
  };
  // Codes are trimmed. A BlockedReviewable severity, a review-sourced signal, paragraph drift
  // alone, the leakage and protected-term pair, or no signals give no call. Paragraph drift with
  // short ratio sends both codes in order.
  const Case cases[] = {
      {{harness_signal(" H_OUT_NO_THAI_SCRIPT ")}, Json{"H_OUT_NO_THAI_SCRIPT"}},
      {{harness_signal("H_OUT_NO_THAI_SCRIPT", ProductionQualityState::BlockedReviewable)}, std::nullopt},
      {{harness_signal("H_OUT_ENGLISH_LEAKAGE"), harness_signal("H_REV_PROTECTED_TERM_MISSING")}, std::nullopt},
      {{harness_signal("H_OUT_PARAGRAPH_DRIFT")}, std::nullopt},
      {{}, std::nullopt},
      {{harness_signal("H_OUT_PARAGRAPH_DRIFT"), harness_signal("H_OUT_SHORT_RATIO")},
       Json{"H_OUT_PARAGRAPH_DRIFT", "H_OUT_SHORT_RATIO"}},
      {{ProductionQualitySignal{.source = "review", .severity = ProductionQualityState::Warning,
                                .code = "H_OUT_SHORT_RATIO", .message = "m"}},
       std::nullopt},
  };
  for (const Case& c : cases) {
    ProductionGraphState state = gold_state(translate_request());
    // A present feedback snapshot makes this a repropose pass, which selects remediation samples
    // instead of compile samples.
    state.production_feedback = ProductionFeedbackSnapshot{};
    state.quality_signals = c.signals;
    RecordingWarehouse warehouse;
    run_retrieve_gold_exemplars_node(state, warehouse.dispatch());
    if (!c.issue_codes) {
      EXPECT_TRUE(warehouse.calls.empty());
      EXPECT_EQ(gold_detail(state), "gsw=0");
      continue;
    }
    ASSERT_EQ(warehouse.calls.size(), 1u);
    EXPECT_EQ(warehouse.calls[0].first, "host_gold_sample_select_for_remediation");
    EXPECT_EQ(warehouse.calls[0].second.at("issueCodes"), *c.issue_codes);
    // Remediation requests carry no limit, unlike compile requests.
    EXPECT_FALSE(warehouse.calls[0].second.contains("limit"));
  }
}

TEST(GoldExemplarNode, TheReplyAppendsNewIdsAndReplacesTheSampleLines) {
  ProductionGraphState state = gold_state(translate_request());
  state.gsw_picked_ids = {"B"};
  state.pending_design_gold_sample_strings = {"old"};
  RecordingWarehouse warehouse;
  warehouse.reply = Json{{"pickedIds", {"A", "B", "A", 4}}, {"samples", {"s1", "s1", nullptr}}};
  run_retrieve_gold_exemplars_node(state, warehouse.dispatch());
  // Only A is new: B was already held, the second A is a duplicate, and 4 is not a string.
  EXPECT_EQ(state.gsw_picked_ids, (std::vector<std::string>{"B", "A"}));
  // Samples replace the old pending list, keeping the duplicate s1 and dropping the null.
  EXPECT_EQ(state.pending_design_gold_sample_strings, (std::vector<std::string>{"s1", "s1"}));
  EXPECT_EQ(gold_detail(state), "gsw=3");

  // A warehouse error: no samples, the ids unchanged, no error for the run.
  ProductionGraphState failed = gold_state(translate_request());
  failed.gsw_picked_ids = {"B"};
  failed.pending_design_gold_sample_strings = {"old"};
  // The failure is returned by the dispatch itself, and the node only records gsw=0 for it.
  warehouse.reply = core::fail("Gold sample warehouse database not found at /x");
  run_retrieve_gold_exemplars_node(failed, warehouse.dispatch());
  EXPECT_EQ(failed.gsw_picked_ids, std::vector<std::string>{"B"});
  EXPECT_TRUE(failed.pending_design_gold_sample_strings.empty());
  EXPECT_EQ(gold_detail(failed), "gsw=0");
}

TEST(GoldExemplarNode, TheInstalledBodyReadsTheWarehouse) {
  testing::TempDir dir;
  const auto file = dir / "gold-samples.db";
  testing::write_gold_sample_warehouse(file, testing::generate_gold_fixture_records(6));
  // The warehouse path points at the temp file, and the key variable is unset for the test's
  // scope.
  testing::ScopedEnv path{"GOLD_SAMPLE_DB_PATH", file.string()};
  testing::ScopedEnv key{"GOLD_SAMPLE_DB_KEY", std::nullopt};
  // Installing the bodies lets run_production_graph_node reach the warehouse-backed body rather
  // than a test dispatch.
  install_production_node_bodies();
  auto db = testing::open_test_db();
  ProductionGraphState state = gold_state(translate_request({{"sourceText", "secret number 0004"}}));
  ASSERT_TRUE(run_production_graph_node(**db, state, ProductionNodeId::retrieve_gold_exemplars,
                                        production_node_step_input(false)));
  // The body is cleared right after the run so it does not stay installed for later tests.
  set_production_node_body(ProductionNodeId::retrieve_gold_exemplars, {});
  // Qualities 9, 8, 7, 6, 5, 4: the four best.
  EXPECT_EQ(state.gsw_picked_ids, (std::vector<std::string>{"gs-0000", "gs-0001", "gs-0002", "gs-0003"}));
  // The first sample line comes from gs-0000, the highest-quality record.
  EXPECT_EQ(state.pending_design_gold_sample_strings.front(), "Narration: The river kept its secret number 0000.");
  EXPECT_EQ(gold_detail(state), "gsw=4");
}

// A blank side gives an empty id, and a multiword name joins with an underscore; the table pins
// which spellings map to en and mm.
TEST(GoldExemplarNode, PairIdsOfLanguagePairs) {
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {" English ", "BURMESE", "en-mm-literary"}, {"en", "my", "en-mm-literary"}, {"EN", "mm", "en-mm-literary"},
      {"my", "en", "mm-en-literary"},             {"Burmese", "English", "mm-en-literary"},
      {"en", "burmese", "en-burmese-literary"},    {" ", "en", ""},
      {"thai", "english", "thai-english-literary"}, {"thai", "old english", "thai-old_english-literary"},
  };
  for (const auto& [from, to, expected] : cases) {
    EXPECT_EQ(gold_sample_genre_for_language_pair(from, to), expected) << from << " -> " << to;
  }
}

}  // namespace gold_exemplar_node_test
}  // namespace talmosk::production_graph
