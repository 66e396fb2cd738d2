#include "production_graph/orchestrator/summary_memory.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talmosk::production_graph {
namespace summary_memory_test {

std::string repeat(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

TEST(SummaryMemory, KeepsTheNewestOfRepeatedLinesWithinTheLimits) {
  struct Case {
    const char* name;
    std::vector<std::string> texts;
    std::size_t lines;
    std::size_t bytes;
    std::string expected;
  };
  std::vector<std::string> twenty;
  std::string last_eighteen;
  for (int i = 0; i < 20; ++i) {
    twenty.push_back("w" + std::to_string(i));
    if (i >= 2) last_eighteen += (last_eighteen.empty() ? "" : "\n") + twenty.back();
  }
  const std::string k1000a = repeat("a", 1000), k1000b = repeat("b", 1000), k1000c = repeat("c", 1000);
  const Case cases[] = {
      {"nothing", {}, 18, 2400, ""},
      {"only markers", {"  \n---\n # \n\u2022"}, 18, 2400, ""},
      {"newest marker wins", {"#Title\n-A", "*A"}, 18, 2400, "#Title\n*A"},
      {"repeat moves to the end", {"A\nB", "A"}, 18, 2400, "B\nA"},
      {"line limit", twenty, 18, 2400, last_eighteen},
      {"zero lines", {"a"}, 0, 2400, ""},
      {"byte limit drops the oldest", {k1000a, k1000b, k1000c}, 18, 2400, k1000b + "\n" + k1000c},
      {"crlf trimmed", {"a\r\nb\r\n"}, 18, 2400, "a\nb"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(build_summary_memory_text(c.texts, c.lines, c.bytes), c.expected) << c.name;
  }
}

TEST(SummaryMemory, ShortensASingleLongLine) {
  // Words of 10 bytes: the last space inside the first 2400 bytes is at 2399.
  const std::string words = repeat("abcdefghi ", 300);
  EXPECT_EQ(build_summary_memory_text({words}, 18, 2400), words.substr(0, 2399));
  const std::string solid = repeat("x", 3000);
  EXPECT_EQ(build_summary_memory_text({solid}, 18, 2400), solid.substr(0, 2400));
  // Two long lines: the first goes, the second is cut.
  EXPECT_EQ(build_summary_memory_text({repeat("y", 1300), repeat("z", 1300)}, 10, 1200), repeat("z", 1200));

  // A Burmese line of three-byte letters without spaces: cut before the last
  // little section sign inside the head, the sign dropped.
  const std::string burmese = repeat("\u1000", 600) + "\u104A" + repeat("\u1001", 500);
  const std::string cut = build_summary_memory_text({burmese}, 18, 2400);
  EXPECT_EQ(cut, repeat("\u1000", 600));
  // A sign before 55 % of the limit does not count: the head is cut on a
  // character boundary instead.
  const std::string early = repeat("\u1000", 100) + "\u104A" + repeat("\u1001", 900);
  const std::string head = build_summary_memory_text({early}, 18, 2400);
  EXPECT_EQ(head.size(), 2400U);
  const std::string odd = build_summary_memory_text({repeat("\u1000", 1000)}, 18, 2401);
  EXPECT_EQ(odd.size(), 2400U);
}

}  // namespace summary_memory_test
}  // namespace talmosk::production_graph
