// The chapter revise capture: which fenced blocks qualify, which one wins,
// the chapter id fallback and trimming; the reprompt and the summary line.
#include "chat_act/chapter_revise_capture.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace talmosk::chat_act {
namespace capture_test {

// Wraps a body in a fence with a newline after the label and before the closing backticks. The
// label defaults to "```json".
std::string block(const std::string& body, const std::string& fence = "```json") {
  return fence + "\n" + body + "\n```";
}

TEST(ChapterReviseCapture, FencesKindsBlanksAndTheFirstQualifyingBlock) {
  // Every member is padded with spaces or blank lines, so the expected capture "first" shows that
  // chapterId, suggestedText and rationale are all trimmed.
  const std::string good =
      R"({"kind":"chapter_revise","chapterId":" ch2 ","suggestedText":"\n\nNew text.\n\n","rationale":" Tighter. "})";
  const std::string second =
      R"({"kind":"chapter_revise","chapterId":"ch3","suggestedText":"Second.","rationale":"Two"})";
  struct Case {
    const char* name;
    std::string reply;
    std::optional<ChapterReviseCapture> expected;
  };
  const ChapterReviseCapture first{"ch2", "New text.", "Tighter."};
  const ChapterReviseCapture later{"ch3", "Second.", "Two"};
  // Builds a one-line block with no newlines and no rationale. The caller supplies the chapterId
  // member, or nothing.
  const auto fallback = [](const std::string& id_member) {
    return "```json " + std::string(R"({"kind":"chapter_revise",)") + id_member + R"("suggestedText":"T"})" + "```";
  };
  // The first block whose kind matches exactly and whose suggestedText is not blank wins. The
  // label must be "json" in any letter case, placed directly after the backticks. The body must be
  // a single object. The first closing fence ends the block, so backticks inside a string break
  // it.
  const std::vector<Case> cases{
      {"no fence", "Just prose.", std::nullopt},
      {"two blocks: the first wins", "Intro " + block(good) + " and " + block(second), first},
      {"blank suggested text skipped", block(R"({"kind":"chapter_revise","suggestedText":"  \n"})") + block(second),
       later},
      {"kind differs in case", block(R"({"kind":"Chapter_Revise","suggestedText":"T"})"), std::nullopt},
      {"JSON in capitals", block(second, "```JSON"), later},
      {"space before json", block(second, "``` json"), std::nullopt},
      {"jsonc label", block(second, "```jsonc"), std::nullopt},
      {"text after the object", block(second + " trailing"), std::nullopt},
      {"an array", block("[" + second + "]"), std::nullopt},
      {"backticks inside the text", block(R"({"kind":"chapter_revise","suggestedText":"a ``` b"})"), std::nullopt},
      {"unclosed fence", "```json\n" + second, std::nullopt},
      {"empty block then a good one", "```json   ```" + block(second), later},
      {"chapterId absent", fallback(""), ChapterReviseCapture{"fallback id ", "T", ""}},
      {"chapterId null", fallback(R"("chapterId":null,)"), ChapterReviseCapture{"fallback id ", "T", ""}},
      {"chapterId a number", fallback(R"("chapterId":7,)"), ChapterReviseCapture{"fallback id ", "T", ""}},
      {"chapterId blank", fallback(R"("chapterId":"  ",)"), ChapterReviseCapture{"fallback id ", "T", ""}},
      {"a key given twice counts with its last value",
       block(R"({"kind":"chapter_revise","chapterId":"c","suggestedText":"first","suggestedText":"last"})"),
       ChapterReviseCapture{"c", "last", ""}},
      {"rationale not a string",
       block(R"({"kind":"chapter_revise","chapterId":"c","suggestedText":"T","rationale":3})"),
       ChapterReviseCapture{"c", "T", ""}},
  };
  for (const Case& row : cases) {
    // The fallback id ends with a space, and the chapterId cases show it is used as given, without
    // trimming.
    EXPECT_EQ(capture_chapter_revise(row.reply, "fallback id "), row.expected) << row.name;
  }
}

TEST(ChapterReviseCapture, RepromptAndSummaryTexts) {
  // The quote inside the chapter id is inserted as is; the expected text shows no JSON escaping.
  const std::string reprompt = build_chapter_revise_reprompt("ch\"1");
  EXPECT_EQ(reprompt,
            "Your previous reply did not include a capturable chapter_revise JSON block.\n"
            "Return exactly one fenced ```json block only:\n"
            "{\"kind\":\"chapter_revise\",\"chapterId\":\"ch\"1\",\"suggestedText\":\"<full revised draft>\","
            "\"rationale\":\"<changes>\"}");
  // The example object is the reprompt's last line.
  const std::string example = reprompt.substr(reprompt.rfind('\n') + 1);
  // The template puts 38 characters before the id: the opening brace, "kind":"chapter_revise", a
  // comma and "chapterId":".
  EXPECT_EQ(example.find("ch\"1"), 38u);
  // 65 characters follow the 4-character id, from the closing quote through the suggestedText and
  // rationale placeholders to the final brace.
  EXPECT_EQ(example.size() - 38 - 4, 65u);

  // The reason is trimmed and prefixed. A blank reason gets the fixed multi-chapter wording
  // instead.
  EXPECT_EQ(build_context_revise_summary("  Smoother dialogue. \n"), "Assistant context revise: Smoother dialogue.");
  EXPECT_EQ(build_context_revise_summary(" \t"), "Assistant context revise: Revised using multi-chapter context.");
}

}  // namespace capture_test
}  // namespace talmosk::chat_act
