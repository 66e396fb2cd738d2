// The longest-first order of node timings.
#include "run_trace_performance/duration_order.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talmosk::run_trace_performance {
namespace duration_order_test {

using core::Json;

// The `id` members of the records after sorting.
std::vector<std::string> sorted_ids(const char* records) {
  // Parses the array text into whole record objects, so the sort moves complete records and not
  // only their durations.
  std::vector<Json> list = Json::parse(records).get<std::vector<Json>>();
  // Sorts in place. Reading back the ids shows the order, and for equal durations it shows whether
  // input order was kept.
  sort_by_duration_ms_desc(list);
  std::vector<std::string> ids;
  for (const Json& record : list) ids.push_back(record.at("id").get<std::string>());
  return ids;
}

// A duration counts only when it is a whole number within the signed 64-bit range. A missing key,
// 5.0, "9" or 2^63 all sort as 0, while -3 keeps its sign and so sorts after the zeros.
TEST(DurationOrder, StableLongestFirstWithUnusableDurationsAsZero) {
  struct Case {
    const char* name;
    const char* records;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"missing and float count as 0",
       R"([{"id": "a", "durationMs": 5}, {"id": "b"}, {"id": "c", "durationMs": 12}, {"id": "d", "durationMs": 5.0},
           {"id": "e", "durationMs": 12}])",
       {"c", "e", "a", "b", "d"}},
      {"negatives after zeros",
       R"([{"id": "n", "durationMs": -3}, {"id": "z", "durationMs": "9"}, {"id": "p", "durationMs": 1}])",
       {"p", "z", "n"}},
      {"above the signed range counts as 0",
       R"([{"id": "big", "durationMs": 9223372036854775808}, {"id": "one", "durationMs": 1}, {"id": "zero"}])",
       {"one", "big", "zero"}},
      {"one record", R"([{"id": "x", "durationMs": 3}])", {"x"}},
      {"empty", "[]", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sorted_ids(c.records), c.expected);
  }
  // Longer than any insertion-sort cut-off: still stable.
  std::string many = "[";
  // Record i gets duration i % 2. The odd ids (duration 1) must therefore come first in ascending
  // order, followed by the even ids (duration 0).
  for (int i = 0; i < 50; ++i) many += std::string(i ? "," : "") + R"({"id": ")" + std::to_string(i) + R"(", "durationMs": )" + std::to_string(i % 2) + "}";
  many += "]";
  const std::vector<std::string> ids = sorted_ids(many.c_str());
  // With 25 records of each duration, ids[i] is 2i+1 and ids[25+i] is 2i. For example, ids[0] is
  // "1" and ids[25] is "0".
  for (int i = 0; i < 25; ++i) {
    EXPECT_EQ(ids[static_cast<std::size_t>(i)], std::to_string(2 * i + 1));
    EXPECT_EQ(ids[static_cast<std::size_t>(25 + i)], std::to_string(2 * i));
  }
}

}  // namespace duration_order_test
}  // namespace talmosk::run_trace_performance
