/*
 * Checks how a tool execution becomes a context block for a given pass and how a world entity is
 * turned into a label.
 */
#include "provider/wire/context_entries.hpp"

#include <gtest/gtest.h>

namespace talmosk::provider {
namespace context_entries_test {

using core::Json;

TEST(ContextEntriesTest, ToolExecutionBlocks) {
  struct Case {
    const char* name;
    Json execution;
    Json expected;  // null: no block
  };
  // A missing included flag counts as included. Text is trimmed and a blank result gives no block.
  // name fills both tool and sectionName, defaulting to "context" only when absent, so an empty
  // name stays empty.
  const Case cases[] = {
      {"not included", Json{{"included", false}, {"text", "kept"}}, nullptr},
      {"blank text", Json{{"included", true}, {"text", " \n "}}, nullptr},
      {"no included flag",
       Json{{"text", " Harbor notes "}, {"name", "world_bible"}},
       Json{{"tool", "world_bible"}, {"sectionName", "world_bible"}, {"text", "Harbor notes"}, {"charCount", 12},
            {"pass", 2}}},
      {"given count wins", Json{{"text", "abc"}, {"charCount", 99}},
       Json{{"tool", "context"}, {"sectionName", "context"}, {"text", "abc"}, {"charCount", 99}, {"pass", 2}}},
      {"negative, fractional and text counts are ignored; code points counted",
       Json{{"text", "ÄÖÜ"}, {"charCount", -1}, {"name", ""}},
       Json{{"tool", ""}, {"sectionName", ""}, {"text", "ÄÖÜ"}, {"charCount", 3}, {"pass", 2}}},
      {"fractional count", Json{{"text", "ab"}, {"charCount", 2.5}},
       Json{{"tool", "context"}, {"sectionName", "context"}, {"text", "ab"}, {"charCount", 2}, {"pass", 2}}},
  };
  for (const Case& row : cases) {
    // The second argument becomes the block's pass. A given charCount such as 99 wins over the
    // text; a negative one is dropped and the trimmed text is counted in code points, so "ÄÖÜ"
    // gives 3 although it takes 6 bytes in UTF-8.
    const auto block = execution_to_context_block(row.execution, 2);
    if (row.expected.is_null()) {
      EXPECT_FALSE(block) << row.name;
    } else {
      ASSERT_TRUE(block) << row.name;
      EXPECT_EQ(*block, row.expected) << row.name;
    }
  }
}

TEST(ContextEntriesTest, EntityLabels) {
  // The id and canonicalName are joined by " -> ". An empty name leaves the id alone, a missing id
  // leaves the left side empty, and non-string fields give an empty label.
  EXPECT_EQ(world_entity_label({{"id", "char-7"}, {"canonicalName", "Mira"}}), "char-7 -> Mira");
  EXPECT_EQ(world_entity_label({{"id", "char-7"}, {"canonicalName", ""}}), "char-7");
  EXPECT_EQ(world_entity_label({{"canonicalName", "Mira"}}), " -> Mira");
  EXPECT_EQ(world_entity_label({{"id", 7}, {"canonicalName", 8}}), "");
}

}  // namespace context_entries_test
}  // namespace talmosk::provider
