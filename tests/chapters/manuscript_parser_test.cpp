/*
 * Checks how a manuscript is split into chapters and how `parse_chapters` turns those chapters
 * into records. The helpers build manuscripts of three "Chapter N" headings, each followed by two
 * copies of `kParagraph`. `split` unwraps a `split_manuscript` result and turns an error into a
 * test failure. The cases cover what happens around the headings: a preface, text with no
 * headings, a table of contents, pieces that are too short, messy titles, CRLF line ends, HTML
 * input, scripts counted in bytes and patterns the user gives. The last test pins the clock so
 * that the record timestamps are fixed.
 */
#include "chapters/manuscript_parser.hpp"

#include "chapters/commands.hpp"

#include <gtest/gtest.h>

#include <set>

#include "core/clock.hpp"
#include "core/unicode.hpp"

namespace talmosk::chapters {
namespace manuscript_parser_test {

// A paragraph long enough that a chapter holding it passes the minimum.
const std::string kParagraph =
    "The river ran high that spring, and the ferryman counted every crossing twice before he slept.";

// Each heading starts with `line_end`, so it starts its own line even right after the preface.
// With "\n", chapter 1 comes out as "\nChapter 1\n\n" followed by two paragraphs, each ending in
// "\n\n" or "\n".
std::string three_chapters(std::string_view preface, std::string_view line_end = "\n") {
  std::string text(preface);
  for (int number = 1; number <= 3; ++number) {
    text += std::string(line_end) + "Chapter " + std::to_string(number) + std::string(line_end) + std::string(line_end);
    text += kParagraph + std::string(line_end) + std::string(line_end) + kParagraph + std::string(line_end);
  }
  return text;
}

std::vector<std::string> titles_of(const std::vector<ManuscriptChapter>& chapters) {
  std::vector<std::string> titles;
  for (const ManuscriptChapter& chapter : chapters) titles.push_back(chapter.title);
  return titles;
}

// On an error this records a non-fatal failure and returns an empty vector. The caller's size or
// title check then fails instead of reading a missing value.
std::vector<ManuscriptChapter> split(std::string_view text, std::optional<std::string_view> pattern = {}) {
  auto chapters = split_manuscript(text, pattern);
  EXPECT_TRUE(chapters) << chapters.error();
  return chapters ? *chapters : std::vector<ManuscriptChapter>{};
}

// "Short preface." is below the minimum, so no intro is kept. A chapter's content is its heading,
// a blank line, then its paragraphs joined by a blank line, with the final newline trimmed.
TEST(SplitManuscript, ShortPrefaceIsDroppedAndChaptersBeginWithTheirTitle) {
  const auto chapters = split(three_chapters("Short preface."));
  ASSERT_EQ(titles_of(chapters), (std::vector<std::string>{"Chapter 1", "Chapter 2", "Chapter 3"}));
  EXPECT_EQ(chapters[1].content, "Chapter 2\n\n" + kParagraph + "\n\n" + kParagraph);
}

TEST(SplitManuscript, LongPrefaceBecomesTheIntroWithoutATitleLine) {
  // One `kParagraph` is 94 bytes, so two of them joined by a space make 189 bytes. That is enough
  // to make an intro, and the intro's content is exactly the preface.
  const std::string preface = kParagraph + " " + kParagraph;
  const auto chapters = split(three_chapters(preface));
  ASSERT_EQ(titles_of(chapters), (std::vector<std::string>{"Intro / Prologue", "Chapter 1", "Chapter 2", "Chapter 3"}));
  EXPECT_EQ(chapters[0].content, preface);
}

TEST(SplitManuscript, TextWithoutHeadingsIsOneIntroWhenLongEnough) {
  const std::string text(150, 'x');
  const auto chapters = split(text);
  ASSERT_EQ(chapters.size(), 1u);
  EXPECT_EQ(chapters[0].title, "Intro / Prologue");
  // Ninety-nine bytes are too few even for an intro, so the result is empty rather than one short
  // chapter.
  EXPECT_TRUE(split(std::string(99, 'x')).empty());
}

TEST(SplitManuscript, TableOfContentsLinesAreDropped) {
  // The twenty contents lines have nothing between them. They are dropped, and only the three real
  // chapters are left.
  std::string text = "Contents\n";
  for (int number = 1; number <= 20; ++number) text += "Chapter " + std::to_string(number) + "\n";
  text += three_chapters("");
  EXPECT_EQ(titles_of(split(text)), (std::vector<std::string>{"Chapter 1", "Chapter 2", "Chapter 3"}));
}

// Each piece is the word "short", which is under the minimum. The whole text falls back to one
// chapter named after the first heading, holding the text without its final newline.
TEST(SplitManuscript, ManyShortPiecesFallBackToOneChapter) {
  std::string text;
  for (int number = 1; number <= 12; ++number) text += "Chapter " + std::to_string(number) + "\nshort\n";
  const auto chapters = split(text);
  ASSERT_EQ(chapters.size(), 1u);
  EXPECT_EQ(chapters[0].title, "Chapter 1");
  EXPECT_EQ(chapters[0].content, text.substr(0, text.size() - 1));
}

// Each raw heading is the title line of a one-paragraph manuscript. The cleaned title must also
// replace it at the head of the content. Repeated "Chapter N" prefixes, a trailing dash and its
// space, Markdown marks and setext underlines all go.
TEST(SplitManuscript, TitlesLoseRepeatedPrefixesAndMarkup) {
  const std::pair<std::string, std::string> cases[] = {
      {"Chapter 7: Chapter 7: Return", "Chapter 7: Return"},
      {"Chapter 3 - Chapter 3 - The Storm", "Chapter 3 - The Storm"},
      {"Episode 4 \u2014 ", "Episode 4 \u2014"},
      {"## **Chapter 2: Home**", "Chapter 2: Home"},
      {"# __Chapter 5__", "Chapter 5"},
      {"CHAPTER ONE\n===========", "CHAPTER ONE"},
      {"Chapter 8\n---", "Chapter 8"},
  };
  for (const auto& [heading, title] : cases) {
    const auto chapters = split(heading + "\n" + kParagraph + "\n");
    ASSERT_EQ(chapters.size(), 1u) << heading;
    EXPECT_EQ(chapters[0].title, title) << heading;
    EXPECT_EQ(chapters[0].content, title + "\n\n" + kParagraph) << heading;
  }
}

// The 189-byte preface plus three chapters gives four pieces. Not one '\r' may remain in any title
// or content.
TEST(SplitManuscript, WindowsLineEndsLeaveNoCarriageReturn) {
  const auto chapters = split(three_chapters(kParagraph + " " + kParagraph, "\r\n"));
  ASSERT_EQ(chapters.size(), 4u);
  for (const ManuscriptChapter& chapter : chapters) {
    EXPECT_EQ(chapter.title.find('\r'), std::string::npos);
    EXPECT_EQ(chapter.content.find('\r'), std::string::npos);
  }
}

// The `h2` elements become titles, and `p` elements become paragraphs separated by blank lines.
// `&amp;`, `&nbsp;` (as a plain space) and both numeric forms of é are decoded, while `&copy;` is
// kept as written.
TEST(SplitManuscript, HtmlBecomesPlainChapters) {
  const std::string html = "<html><body><h2>Chapter 1</h2><p>" + kParagraph +
                           " Fish &amp; chips&nbsp;again, caf&#233; caf&#xE9; &copy;.</p><p>" + kParagraph +
                           "</p><h2>Chapter 2</h2><p>" + kParagraph + "</p></body></html>";
  const auto chapters = split(html);
  ASSERT_EQ(titles_of(chapters), (std::vector<std::string>{"Chapter 1", "Chapter 2"}));
  EXPECT_EQ(chapters[0].content, "Chapter 1\n\n" + kParagraph + " Fish & chips again, café café &copy;.\n\n" + kParagraph);
  EXPECT_EQ(chapters[1].content.find('<'), std::string::npos);
}

// The input is not HTML, so the entity is left alone.
TEST(SplitManuscript, ReferencesInPlainTextStayAsWritten) {
  const auto chapters = split("Chapter 1\n" + kParagraph + " Salt &amp; pepper.\n");
  ASSERT_EQ(chapters.size(), 1u);
  EXPECT_NE(chapters[0].content.find("Salt &amp; pepper."), std::string::npos);
}

// The second heading has only spaces and tabs after it, so it makes no chapter.
TEST(SplitManuscript, HeadingFollowedOnlyByWhiteSpaceGivesNoChapter) {
  const auto chapters = split("Chapter 1\n" + kParagraph + "\nChapter 2\n   \n\t\n");
  EXPECT_EQ(titles_of(chapters), (std::vector<std::string>{"Chapter 1"}));
}

// Burmese takes three bytes per letter: forty letters pass a minimum that
// counts bytes.
TEST(SplitManuscript, BurmeseChaptersCountBytes) {
  const std::string body = "မြစ်ကမ်းနားမှာ ရွာလေးတစ်ရွာ ရှိတယ်။ ";  // well under 100 code points
  const std::string text = "အခန်း ၁\n" + body + "\n\nအခန်း ၂\n" + body + body + "\n";
  const auto chapters = split(text);
  ASSERT_EQ(titles_of(chapters), (std::vector<std::string>{"အခန်း ၁", "အခန်း ၂"}));
  EXPECT_LT(core::code_point_count(chapters[0].content), 50u);
  // The chapter has fewer than 50 code points, yet its byte size reaches `kMinimumChapterBytes`.
  // This shows the minimum counts bytes.
  EXPECT_GE(chapters[0].content.size(), kMinimumChapterBytes);
}

// Thai has no built-in chapter word: the user's own pattern finds it.
TEST(SplitManuscript, ThaiChaptersWithAUserPattern) {
  const std::string body = "ณ ริมแม่น้ำ มีหมู่บ้านเล็ก ๆ อยู่แห่งหนึ่ง ชาวบ้านตื่นแต่เช้า";
  const std::string text = "บทที่ 1 จุดเริ่มต้น\n" + body + "\n\nบทที่ 2 การเดินทาง\n" + body + "\n";
  // Without a pattern the Thai headings are not recognized, so all the text becomes one intro.
  EXPECT_EQ(titles_of(split(text)), (std::vector<std::string>{"Intro / Prologue"}));
  // The spaces around the pattern are trimmed before use, and `^` and `$` match at each line.
  const auto chapters = split(text, R"(  ^บทที่\s*\d+.*$ )");
  ASSERT_EQ(titles_of(chapters), (std::vector<std::string>{"บทที่ 1 จุดเริ่มต้น", "บทที่ 2 การเดินทาง"}));
  EXPECT_EQ(chapters[1].content, "บทที่ 2 การเดินทาง\n\n" + body);
}

TEST(SplitManuscript, UserPatternsAreCaseInsensitiveAndMultiLine) {
  const std::string text = "part 1\n" + kParagraph + "\npart 2\n" + kParagraph + "\n";
  // The upper-case "PART" matches lower-case lines. Below, a pattern made only of white space
  // counts as no pattern, so the built-in headings are used.
  EXPECT_EQ(titles_of(split(text, "^PART \\d+$")), (std::vector<std::string>{"part 1", "part 2"}));
  EXPECT_EQ(titles_of(split(three_chapters(""), " \t ")), (std::vector<std::string>{"Chapter 1", "Chapter 2", "Chapter 3"}));
}

// The 189-byte text before "---" becomes the intro, and "---" titles the second chapter. With "^$"
// the first match is the empty first line, and no chapter comes before it, so its title is
// "Chapter 0".
TEST(SplitManuscript, EmptyHeadingMatchesAreNumberedByTheChaptersBeforeThem) {
  const auto chapters = split(kParagraph + " " + kParagraph + "\n---\n" + kParagraph + " " + kParagraph + "\n", "^-{3}$");
  ASSERT_EQ(chapters.size(), 2u);
  EXPECT_EQ(chapters[1].title, "---");
  const auto empty_headings = split("\n" + kParagraph + "\n", "^$");
  ASSERT_EQ(titles_of(empty_headings), (std::vector<std::string>{"Chapter 0"}));
}

TEST(SplitManuscript, BadPatternsFailClearlyAndRunawayPatternsStop) {
  // The unclosed bracket makes the pattern fail to compile, and the message starts with the fixed
  // prefix.
  auto bad = split_manuscript("Chapter 1\ntext", "Chapter [");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("Invalid Regex Pattern: ", 0), 0u) << bad.error();

  // Catastrophic backtracking ends at the engine's match limit: the call
  // returns instead of spinning.
  const std::string subject(4000, 'a');
  // Matching "(a+)+$" against 4000 'a's followed by '!' backtracks heavily. The call must still
  // succeed and return.
  auto runaway = split_manuscript(subject + "!", "(a+)+$");
  ASSERT_TRUE(runaway);
}

TEST(ParseChapters, RecordsShareOneTimeAndHaveDistinctIds) {
  // The clock is pinned at 1,700,000,000,123 ms, so every `created_at` is that count written as a
  // decimal string.
  core::ManualClock clock(core::SystemTime(std::chrono::milliseconds(1'700'000'000'123)));
  core::ScopedClock pinned(clock);
  auto reply = parse_chapters(three_chapters(""), std::nullopt);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["success"], true);
  const core::Json& records = (*reply)["chapters"];
  ASSERT_EQ(records.size(), 3u);
  std::set<std::string> ids;
  for (const core::Json& record : records) {
    EXPECT_EQ(record["created_at"], "1700000000123");
    // `text` starts as a copy of `original`, and `translated` starts empty.
    EXPECT_EQ(record["text"], record["original"]);
    EXPECT_EQ(record["translated"], "");
    ids.insert(record["id"].get<std::string>());
    // 36 characters is the length of a UUID in its hyphenated text form. The set below proves that
    // the three ids are distinct.
    EXPECT_EQ(record["id"].get<std::string>().size(), 36u);
  }
  EXPECT_EQ(ids.size(), 3u);

  // Input too short for any chapter still succeeds, with an empty array.
  auto empty = parse_chapters("too short", std::nullopt);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, (core::Json{{"success", true}, {"chapters", core::Json::array()}}));
}

}  // namespace manuscript_parser_test
}  // namespace talmosk::chapters
