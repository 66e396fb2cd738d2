/*
 * Checks how stored record items are read from JSON: content parts given as plain strings or as
 * objects with a text field, and run-trace milestones, which are rejected when a field has the
 * wrong type.
 */
#include <gtest/gtest.h>

#include "consult_compile/record_items.hpp"

namespace talmosk::consult_compile {
namespace record_items_test {

using core::Json;

TEST(RecordItems, ContentPartText) {
  EXPECT_EQ(content_part_text(Json("Hello")), "Hello");
  EXPECT_EQ(content_part_text(Json{{"text", "Hi"}}), "Hi");
  EXPECT_FALSE(content_part_text(Json{{"text", 5}}));
}

// The at field must be a string holding a signed integer: "+1000" gives 1000 and "-5" is accepted,
// but "-" and a bare number are not. nodeId overrides node but must be a string. round falls back
// to 0 unless it is a non-negative integer that fits 32 bits.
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
