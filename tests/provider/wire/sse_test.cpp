#include "provider/wire/sse.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace talmosk::provider {
namespace sse_test {

using core::Json;

TEST(Sse, DataLines) {
  const char* nothing[] = {"data: [DONE]", "data:", "data:   ", "event: message", ": comment", "",
                           "DATA: {\"a\":1}", "id: 4", "retry: 10"};
  for (const char* line : nothing) {
    const auto parsed = parse_sse_data_line(line);
    ASSERT_TRUE(parsed.has_value()) << line;
    EXPECT_FALSE(parsed->has_value()) << line;
  }
  EXPECT_EQ(parse_sse_data_line(" data:{\"a\":1}\r").value(), Json::parse(R"({"a":1})"));
  const std::string_view line = " data: {\"a\":1} \r";
  EXPECT_EQ(sse_data_payload(line), std::optional<std::string_view>("{\"a\":1}"));
  EXPECT_EQ(sse_data_payload(line)->data(), line.data() + 7);  // a view into the line, not a copy
  EXPECT_EQ(sse_data_payload("data: [DONE]"), std::nullopt);
  const auto broken = parse_sse_data_line("data: {\"a\":");
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(broken.error().starts_with("Invalid SSE JSON: ")) << broken.error();
}

// Feeds `body` to a splitter cut at every position in `cuts`.
std::vector<std::string> split(std::string_view body, const std::vector<std::size_t>& cuts) {
  std::vector<std::string> lines;
  const auto sink = [&](std::string_view line) { lines.emplace_back(line); };
  SseLineSplitter splitter;
  std::size_t from = 0;
  for (const std::size_t cut : cuts) {
    splitter.feed(body.substr(from, cut - from), sink);
    from = cut;
  }
  splitter.feed(body.substr(from), sink);
  splitter.finish(sink);
  return lines;
}

TEST(Sse, SplitterKeepsLinesAndCharactersWhole) {
  const std::string body = "data: {\"t\":\"h\xC3\xA9\"}\r\n\r\ndata: {\"t\":\"\xE2\x82\xAC\"}";
  const std::size_t inside_e_acute = body.find('\xC3') + 1;
  const std::size_t inside_euro = body.find('\xE2') + 2;
  const std::vector<std::string> expected{"data: {\"t\":\"h\xC3\xA9\"}\r", "\r", "data: {\"t\":\"\xE2\x82\xAC\"}"};
  EXPECT_EQ(split(body, {}), expected);
  EXPECT_EQ(split(body, {inside_e_acute, inside_euro}), expected);
  std::vector<std::size_t> every_byte;
  for (std::size_t i = 1; i < body.size(); ++i) every_byte.push_back(i);
  EXPECT_EQ(split(body, every_byte), expected);

  // A line held over several blocks, a block that is only a line feed, and
  // lines read straight out of a block all come out in order.
  EXPECT_EQ(split("ab\ncdef\n\ngh", {3, 4, 5, 7, 8}), (std::vector<std::string>{"ab", "cdef", "", "gh"}));
  SseLineSplitter empty;
  int lines = 0;
  empty.feed(std::string_view(), [&lines](std::string_view) { ++lines; });  // a block without any data at all
  empty.finish([&lines](std::string_view) { ++lines; });
  EXPECT_EQ(lines, 0);

  std::vector<std::string> texts;
  for (const std::string& line : split(body, {inside_e_acute})) {
    if (auto chunk = parse_sse_data_line(line).value()) texts.push_back((*chunk)["t"]);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"h\xC3\xA9", "\xE2\x82\xAC"}));
}

}  // namespace sse_test
}  // namespace talmosk::provider
