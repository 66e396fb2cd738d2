#include <gtest/gtest.h>

#include "consult_compile/record_items.hpp"

namespace talmosk::consult_compile {
namespace record_items_test {

using core::Json;

TEST(RecordItems, SegmentActResultObjectAndArrayForms) {
  const auto object = read_segment_act_result_item(
      Json{{"index", 2}, {"text", "t"}, {"ok", true}, {"sourceChars", 9}, {"finishReason", "stop"}});
  ASSERT_TRUE(object);
  EXPECT_EQ(object->finish_reason, "stop");
  const auto array = read_segment_act_result_item(Json::array({1, "t", 7, nullptr, false, 3, nullptr}));
  ASSERT_TRUE(array);
  EXPECT_EQ(array->output_tokens, 7u);
  EXPECT_EQ(deserialize_chapter_segment_act_result_map(Json::array({1, "t"})).error(),
            "invalid length 4, expected struct ChapterSegmentActResult with 7 elements");
  // The token counts and the finish reason may be left off a short array.
  const auto six = deserialize_chapter_segment_act_result_map(Json::array({1, "t", 7, "stop", true, 3}));
  ASSERT_TRUE(six);
  EXPECT_FALSE(six->prompt_tokens);
  EXPECT_FALSE(read_segment_act_result_item(Json{{"index", -1}, {"text", "t"}, {"ok", true}, {"sourceChars", 1}}));
  EXPECT_FALSE(read_segment_act_result_item(Json("x")));
}

TEST(RecordItems, ContentPartText) {
  EXPECT_EQ(content_part_text(Json("Hello")), "Hello");
  EXPECT_EQ(content_part_text(Json{{"text", "Hi"}}), "Hi");
  EXPECT_FALSE(content_part_text(Json{{"text", 5}}));
}

TEST(RecordItems, RunTraceMilestones) {
  const auto milestone = read_run_trace_milestone_item(Json{{"node", "compile_turn"}, {"status", "ok"}, {"at", "+1000"}});
  ASSERT_TRUE(milestone);
  EXPECT_EQ(milestone->node_id, "compile_turn");
  EXPECT_EQ(milestone->at, 1000);
  EXPECT_EQ(milestone->round, 0u);
  EXPECT_FALSE(read_run_trace_milestone_item(Json{{"node", "n"}, {"status", "ok"}, {"at", 1000}}));
  EXPECT_FALSE(read_run_trace_milestone_item(Json{{"nodeId", 5}, {"node", "n"}, {"status", "ok"}, {"at", "1"}}));
  EXPECT_FALSE(read_run_trace_milestone_item(Json{{"node", "n"}, {"status", "ok"}, {"at", "-"}}));
  EXPECT_EQ(read_run_trace_milestone_item(Json{{"nodeId", "a"}, {"node", "b"}, {"status", "s"}, {"at", "-5"}})->node_id, "a");
  for (const Json& round : {Json(-1), Json(2.5), Json("7"), Json(4294967296ULL)}) {
    EXPECT_EQ(read_run_trace_milestone_item(Json{{"node", "n"}, {"status", "s"}, {"at", "1"}, {"round", round}})->round, 0u);
  }
  EXPECT_EQ(read_run_trace_milestone_item(Json{{"node", "n"}, {"status", "s"}, {"at", "1"}, {"round", 7}})->round, 7u);
}

}  // namespace record_items_test
}  // namespace talmosk::consult_compile
