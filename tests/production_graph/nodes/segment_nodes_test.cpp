/*
 * Tests of segment planning, of merging per-segment translations into one act, and of the
 * paragraph helpers the merge relies on. The planned helper puts a segment plan, its results and
 * optional source text into a translate-step state. merge_segments then joins the successful
 * results in index order and drops repeated overlap paragraphs. It records segmentMerge, segments
 * and, where needed, outputHarness in the act's debug record.
 */
#include "production_graph/nodes/paragraphs.hpp"
#include "production_graph/nodes/segment_nodes.hpp"
#include "production_node_fixture.hpp"

namespace talmosk::production_graph {
namespace segment_nodes_test {

using core::Json;
using production_node_fixture::closing_milestone;
using production_node_fixture::node_test_state;
using Node = ProductionNodeId;

// The result defaults to a success with no finish reason. A finish reason is passed only to test
// the token-limit issue.
ChapterSegmentActResult segment(std::uint32_t index, std::string text, bool ok = true,
                                std::optional<std::string> finish = std::nullopt) {
  ChapterSegmentActResult result;
  result.index = index;
  result.text = std::move(text);
  result.ok = ok;
  result.finish_reason = std::move(finish);
  return result;
}

class SegmentNodes : public production_node_fixture::NodeTest {
 protected:
  // The source text goes into the request input as sourceText, which the coverage check measures.
  // count and paragraphs set the plan's segment_count and source_paragraph_count.
  ProductionGraphState planned(std::uint32_t count, std::uint32_t paragraphs,
                               std::vector<ChapterSegmentActResult> results, std::string source = "") {
    ProductionGraphState state = node_test_state("translate", Json{{"sourceText", std::move(source)}});
    ChapterSegmentPlan plan;
    plan.segment_count = count;
    plan.source_paragraph_count = paragraphs;
    state.production_loop.segment_plan = plan;
    state.production_loop.segment_results = std::move(results);
    return state;
  }
};

// The last step uses segment_count 0 but three planned segments, so the reported "segments=3"
// comes from the segment list, not the count field.
TEST_F(SegmentNodes, PlanSegmentsReportsThePlan) {
  ProductionGraphState state = node_test_state("translate", Json::object());
  ASSERT_TRUE(run(state, Node::plan_segments));
  EXPECT_EQ(closing_milestone(state).second, "skipped");
  state = planned(1, 5, {});
  ASSERT_TRUE(run(state, Node::plan_segments));
  EXPECT_EQ(closing_milestone(state).second, "single-segment");
  state = planned(0, 40, {});
  state.production_loop.segment_plan->segments.resize(3);
  ASSERT_TRUE(run(state, Node::plan_segments));
  EXPECT_EQ(closing_milestone(state).second, "segments=3 paragraphs=40");
}

// A first paragraph equal to the previous kept paragraph after whitespace normalization is
// dropped, and the earlier spelling is kept. The comparison is case-sensitive. One drop raises no
// warning, but two do. Paragraph drift is judged against source_paragraph_count: 11 merged against
// 10 is 10% and passes, while 12 against 10 is 20% and warns. A result not marked ok is left out,
// and the debug list still holds all four results. In the last case segment 1 is dropped whole, so
// segment 2 is still compared with "B." from segment 0.
TEST_F(SegmentNodes, MergeJoinsInIndexOrderAndDropsOneRepeatedOverlapParagraph) {
  const struct {
    const char* name;
    std::vector<ChapterSegmentActResult> results;
    std::uint32_t source_paragraphs;
    std::string merged;
    std::uint32_t deduped;
    std::optional<std::string> warning;
  } cases[] = {
      {"overlap differing in white space", {segment(0, "A one.\n\nB  two\nlines."), segment(1, "B two lines.\n\nC.")},
       3, "A one.\n\nB  two\nlines.\n\nC.", 1, std::nullopt},
      {"case differs: nothing dropped", {segment(0, "A.\n\nB two."), segment(1, "b two.\n\nC.")}, 4,
       "A.\n\nB two.\n\nb two.\n\nC.", 0, std::nullopt},
      {"two overlaps warn", {segment(0, "A.\n\nB."), segment(1, "B.\n\nC."), segment(2, "C.\n\nD.")}, 4,
       "A.\n\nB.\n\nC.\n\nD.", 2, "Segment merge deduped 2 overlapping paragraphs."},
      {"out of order, a failed one left out",
       {segment(2, "C."), segment(0, "A."), segment(1, "X.", false), segment(1, "B.")}, 3, "A.\n\nB.\n\nC.", 0,
       std::nullopt},
      {"drift of 0.1 is fine", {segment(0, "1\n\n2\n\n3\n\n4\n\n5"), segment(1, "6\n\n7\n\n8\n\n9\n\n10\n\n11")}, 10,
       "1\n\n2\n\n3\n\n4\n\n5\n\n6\n\n7\n\n8\n\n9\n\n10\n\n11", 0, std::nullopt},
      {"drift of 0.2 warns", {segment(0, "1\n\n2\n\n3\n\n4\n\n5\n\n6"), segment(1, "7\n\n8\n\n9\n\n10\n\n11\n\n12")},
       10, "1\n\n2\n\n3\n\n4\n\n5\n\n6\n\n7\n\n8\n\n9\n\n10\n\n11\n\n12", 0,
       "Merged paragraph count drifted 20% from source."},
      {"an emptied segment keeps the previous last paragraph", {segment(0, "A.\n\nB."), segment(1, "B."), segment(2, "B.\n\nC.")},
       3, "A.\n\nB.\n\nC.", 2, "Segment merge deduped 2 overlapping paragraphs."},
  };
  for (const auto& c : cases) {
    ProductionGraphState state = planned(static_cast<std::uint32_t>(c.results.size()), c.source_paragraphs, c.results);
    ASSERT_TRUE(run(state, Node::merge_segments));
    ASSERT_TRUE(state.act) << c.name;
    EXPECT_EQ(state.act->translation, c.merged) << c.name;
    EXPECT_TRUE(state.act->ok);
    const Json& debug = *state.act->debug;
    EXPECT_EQ(debug.at("segmentMerge").at("dedupedParagraphs"), c.deduped) << c.name;
    EXPECT_EQ(debug.at("segments").size(), c.results.size()) << c.name;
    if (c.warning) {
      ASSERT_TRUE(debug.contains("outputHarness")) << c.name;
      EXPECT_EQ(debug.at("outputHarness").at("warnings"),
                Json::array({Json{{"code", "H_OUT_SEGMENT_MERGE_DRIFT"}, {"message", *c.warning}}}))
          << c.name;
      // Warnings alone keep the harness record's ok flag true.
      EXPECT_EQ(debug.at("outputHarness").at("ok"), true);
    } else {
      EXPECT_FALSE(debug.contains("outputHarness")) << c.name;
    }
  }
}

// Every failure and skip must leave the existing act translation "kept". Three planned segments
// with only one ok result fail as incomplete. Blank texts fail as an empty merge. Only a failed
// milestone may set the failed status.
TEST_F(SegmentNodes, MergeFailuresAndSkipsLeaveTheActAlone) {
  const struct {
    const char* name;
    std::uint32_t count;
    std::vector<ChapterSegmentActResult> results;
    bool drop_request;
    const char* status;
    const char* detail;
  } cases[] = {
      {"fewer results", 3, {segment(0, "A."), segment(1, "B.", false)}, false, "failed", "incomplete-segments"},
      {"all blank", 2, {segment(0, "  "), segment(1, "", true)}, false, "failed", "empty-merge"},
      {"one segment", 1, {segment(0, "A.")}, false, "completed", "skipped"},
      {"no act request", 2, {segment(0, "A."), segment(1, "B.")}, true, "completed", "skipped"},
  };
  for (const auto& c : cases) {
    ProductionGraphState state = planned(c.count, 2, c.results);
    if (c.drop_request) state.production_act_request.reset();
    state.act = ProductionActState{};
    state.act->translation = "kept";
    ASSERT_TRUE(run(state, Node::merge_segments));
    EXPECT_EQ(closing_milestone(state), std::make_pair(std::string(c.status), std::string(c.detail))) << c.name;
    EXPECT_EQ(state.status == ProductionStatus::failed, std::string(c.status) == "failed") << c.name;
    EXPECT_EQ(state.act->translation, "kept") << c.name;
  }
}

// Only the first token-limit finish is raised: segment 1's MAX_TOKENS gives an issue, but segment
// 2's "length" does not. The "tokens~32" detail matches 127 / 4 = 31.75 taken to 32.
TEST_F(SegmentNodes, MergeRaisesTheFirstTokenLimitAndTruncationAgainstTheSource) {
  ProductionGraphState state =
      planned(3, 3, {segment(0, "A."), segment(1, "B.", true, "MAX_TOKENS"), segment(2, "C.", true, "length")},
              std::string(400, 's'));
  state.production_loop.segment_results[2].text = std::string(119, 'c');
  ASSERT_TRUE(run(state, Node::merge_segments));
  const Json& harness = state.act->debug->at("outputHarness");
  ASSERT_EQ(harness.at("issues").size(), 2U);
  EXPECT_EQ(harness.at("issues")[0],
            (Json{{"code", "H_OUT_TOKEN_LIMIT"},
                  {"message", "Segment 1 stopped at provider token limit: MAX_TOKENS."},
                  {"meta", {{"finishReason", "MAX_TOKENS"}, {"segmentIndex", 1}}}}));
  // 2 + 2 + 119 characters and two blank lines: 127 of 400 (31.75 %).
  EXPECT_EQ(harness.at("issues")[1].at("message"),
            "Merged translation covers only 32% of source length (127 vs 400 characters).");
  EXPECT_EQ(harness.at("ok"), false);
  EXPECT_EQ(harness.at("severity"), (Json{{"errors", 2}, {"warnings", 0}}));
  EXPECT_EQ(closing_milestone(state).second, "segments=3 chars=127 tokens~32");

  // With a 399-character source the same low coverage produces no outputHarness, so the coverage
  // check starts at 400 source characters.
  ProductionGraphState short_source = planned(2, 2, {segment(0, "A."), segment(1, "B.")}, std::string(399, 's'));
  ASSERT_TRUE(run(short_source, Node::merge_segments));
  EXPECT_FALSE(short_source.act->debug->contains("outputHarness"));
}

// Paragraphs split on blank lines, including CRLF ones. A start index of 5 is clamped to the last
// paragraph, and a range is joined with blank lines. In-paragraph offsets count characters, so
// 7..10 selects the three accented letters. An empty in-paragraph span keeps the whole paragraph.
// Indices -1 and 0.5 select only the first paragraph. Blank text yields an empty string, and
// whitespace runs collapse to single spaces with the ends trimmed.
TEST(Paragraphs, RangesAreClampedAndSpansCountCharacters) {
  const std::string text = "First para.\r\n\r\nSecond ünïcode.\n\nThird.";
  EXPECT_EQ(split_paragraphs(text), (std::vector<std::string>{"First para.", "Second ünïcode.", "Third."}));
  const struct {
    Json range;
    std::string part;
  } cases[] = {
      {Json{{"startParagraphIndex", 5}}, "Third."},
      {Json{{"startParagraphIndex", 0}, {"endParagraphIndex", 1}}, "First para.\n\nSecond ünïcode."},
      {Json{{"startParagraphIndex", 1}, {"endParagraphIndex", 1}, {"startInParagraph", 7}, {"endInParagraph", 10}},
       "ünï"},
      {Json{{"startParagraphIndex", 1}, {"endParagraphIndex", 1}, {"startInParagraph", 2}, {"endInParagraph", 2}},
       "Second ünïcode."},
      {Json{{"startParagraphIndex", -1}, {"endParagraphIndex", 0.5}}, "First para."},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_paragraph_range(text, c.range), c.part) << c.range.dump();
  EXPECT_EQ(extract_paragraph_range(" \n\n ", Json::object()), "");
  EXPECT_EQ(normalize_whitespace("  a\n\tb   c "), "a b c");
}

}  // namespace segment_nodes_test
}  // namespace talmosk::production_graph
