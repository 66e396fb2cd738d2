#include "core/json_heap_bytes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talmosk::core {
namespace json_heap_bytes_test {

Json with_members(int count, const Json& value) {
  Json object = Json::object();
  for (int at = 0; at < count; ++at) object["member-" + std::to_string(at)] = value;
  return object;
}

// Each kind counts what it owns, within what the allocator can take for it:
// scalars nothing, a string its object and its text beyond the short ones
// kept inside, an array its elements' slots, an object a tree node per
// member; nested values add up.
TEST(JsonHeapBytes, EachKindCountsWhatItOwns) {
  struct Case {
    const char* name;
    Json value;
    std::size_t at_least;
    std::size_t at_most;
  };
  const std::string long_text(1000, 'x');
  const Json ints(std::vector<int>(1000, 7));
  const Json members = with_members(1000, 1);
  const std::vector<Case> cases = {
      {"null", Json(), 0, 0},
      {"boolean", Json(true), 0, 0},
      {"integer", Json(5), 0, 0},
      {"float", Json(2.5), 0, 0},
      {"short string", Json("short"), sizeof(std::string), 64},
      {"long string", Json(long_text), 1000 + sizeof(std::string), 1100},
      {"empty array", Json::array(), sizeof(Json::array_t), 64},
      {"1,000 integers", ints, 1000 * sizeof(Json), 1024 * sizeof(Json) + 1024},
      {"1,000 members", members, 1000 * (sizeof(Json::object_t::value_type) + 4 * sizeof(void*)), 1000 * 160},
      {"1,000 long strings", Json(std::vector<std::string>(1000, long_text)), 1000 * 1000, 1000 * 1100 + 32 * 1024},
  };
  for (const Case& row : cases) {
    const std::size_t bytes = json_heap_bytes(row.value);
    EXPECT_GE(bytes, row.at_least) << row.name;
    EXPECT_LE(bytes, row.at_most) << row.name;
  }
  const Json nested = {{"ints", ints}, {"members", members}, {"text", long_text}};
  EXPECT_GT(json_heap_bytes(nested),
            json_heap_bytes(ints) + json_heap_bytes(members) + json_heap_bytes(Json(long_text)));
}

}  // namespace json_heap_bytes_test
}  // namespace talmosk::core
