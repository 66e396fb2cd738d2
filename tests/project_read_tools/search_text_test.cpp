/*
 * Pins the text handling beneath corpus search and the entry line renderers: normalize_search_text
 * and search_terms, the loose record field readers, the query derived from a user message, chapter
 * ranking with its snippets, and the lines drawn for characters, glossary terms, lore and
 * decisions. Most cases are tables checked by one expectation per row, with the row's input or
 * name in the failure message. Scripts beyond Latin appear throughout because normalisation works
 * on Unicode character properties and snippet lengths are counted in code points, not bytes.
 */
#include <gtest/gtest.h>

#include "core/unicode.hpp"
#include "project_read_tools/corpus_search.hpp"
#include "project_read_tools/entry_lines.hpp"
#include "project_read_tools/record_fields.hpp"
#include "read_tools_fixture.hpp"

namespace talmosk::project_read_tools {
namespace search_text_test {

using core::Json;
using namespace testing;

// Text is lower-cased, every character that is neither Alphabetic nor Numeric becomes a separator,
// runs of separators collapse to one blank and the ends are trimmed; "Anna's e-mail: A.B." thus
// gives "anna s e mail a b", and "***" gives "".
TEST(SearchText, NormalisationTable) {
  const std::pair<const char*, const char*> rows[] = {
      {"  Hello, World!  ", "hello world"},
      {"Anna's e-mail: A.B.", "anna s e mail a b"},
      {"***", ""},
      {"Tab\there", "tab here"},
      {"Chapter 12 — Mưa", "chapter 12 mưa"},
      {"ΟΔΟΣ", "οδος"},                       // final sigma
      {"x\u00a0y\u3000z", "x y z"},           // every white space becomes one blank
      {"½ x²", "½ x²"},                       // Numeric beyond decimal digits
      {"ရန်ကုန်မြို့", "ရန ကုန မြို"},  // the asat and the dot below are neither Alphabetic nor Numeric
  };
  for (const auto& [text, expected] : rows) EXPECT_EQ(normalize_search_text(text), expected) << text;
}

// Words are normalised first and kept with repeats; one of under two bytes is dropped, so "a",
// "x", "y" and "z" go while "é", two bytes in UTF-8, stays.
TEST(SearchText, SearchTermsKeepWordsOfTwoBytes) {
  EXPECT_EQ(search_terms("Is it a cat? A cat!"), (std::vector<std::string>{"is", "it", "cat", "cat"}));
  EXPECT_EQ(search_terms("x y z"), std::vector<std::string>{});
  EXPECT_EQ(search_terms("é"), std::vector<std::string>{"é"});
}

TEST(SearchText, RecordFieldsReadLoosely) {
  // The value is trimmed, a blank value gives an empty line, and an empty label still yields ":
  // x".
  EXPECT_EQ(format_labelled_line("Next", "  Fix the gloss  "), "Next: Fix the gloss");
  EXPECT_EQ(format_labelled_line("Next", " "), "");
  EXPECT_EQ(format_labelled_line("", "x"), ": x");
  // A non-string field or a non-object record reads as "".
  EXPECT_EQ(json_string_field(Json{{"id", 7}}, "id"), "");
  EXPECT_EQ(json_string_field(Json::array({"id"}), "id"), "");
  // Only non-negative integers count: -1, 2.5, the string "3" and even the float 3.0 all read as
  // 0.
  for (const Json& count : {Json(-1), Json(2.5), Json("3"), Json(3.0)}) {
    EXPECT_EQ(count_field(Json{{"n", count}}, "n"), 0u) << count;
  }
  EXPECT_EQ(count_field(Json{{"n", 4}}, "n"), 4u);
}

// A non-blank string query is used as given, spaces and all; a blank or non-string query falls
// back to the message. From the message the text after a lead-in such as "where" or "find" is
// kept, cut before words like "described" or "mentioned" or a question mark. With two such words
// the cut comes at the last, so "described and" stays in the sword row. When a lead-in leaves
// nothing, as in "find ?", the message minus its trailing marks is used instead.
TEST(SearchQuery, DerivedFromTheMessage) {
  struct Row {
    Json args;
    const char* message;
    const char* expected;
  };
  const Row rows[] = {
      {{{"query", "  dragon  "}}, "ignored", "  dragon  "},
      {{{"query", "   "}}, "find the ship", "the ship"},
      {{{"query", 5}}, " Hello there ", " Hello there "},
      {Json::object(), "Show me the chapters where the amulet is described", "the amulet is"},
      {Json::object(), "Tell me where the sword is described and explained", "the sword is described and"},
      {Json::object(), "x where  mentioned", ""},
      {Json::object(), "Please find chapters about the storm? Thanks", "the storm"},
      {Json::object(), "Find Chapters About the storm", "Chapters About the storm"},
      {Json::object(), "Search the archive for ?", "the archive for"},
      {Json::object(), "find ?", "find"},
      {Json::object(), "Where is the amulet???", "Where is the amulet"},
      {Json::object(), "", ""},
      // Lower-casing İ yields two characters; the cut still lands on a
      // character boundary of the message as written.
      {Json::object(), "İİ WHERE İstanbul is DESCRIBED", "İstanbul is"},
      {Json::object(), "ค้นหา where ทะเล is mentioned", "ทะเล is"},
  };
  for (const Row& row : rows) {
    ReadToolsBatchInput input;
    input.user_message = row.message;
    EXPECT_EQ(derive_search_query(row.args, input), row.expected) << row.message;
  }
}

// Chapters are ordered by score, ties by position: c2 and c5 hold both terms and c0 one, and c2
// precedes c5 because it comes first. Each line reads "- Ch.<1-based index> <title> (<id>):
// …snippet…".
TEST(ChapterCorpus, RanksByScoreThenPosition) {
  Json chapters = Json::array();
  const char* texts[] = {"storm", "calm", "storm sea", "calm", "calm", "sea storm", "calm"};
  for (int i = 0; i < 7; ++i) chapters.push_back(chapter("c" + std::to_string(i), "T", texts[i], ""));
  const ScopeChapters scope(chapters);
  const ChapterCorpusHits hits = rank_chapter_corpus(scope, "storm sea", 8);
  EXPECT_EQ(hits.chapter_ids, (std::vector<std::string>{"c2", "c5", "c0"}));
  EXPECT_EQ(hits.text, "- Ch.3 T (c2): …storm sea…\n- Ch.6 T (c5): …sea storm…\n- Ch.1 T (c0): …storm…");
  EXPECT_EQ(rank_chapter_corpus(scope, "storm sea", 1).chapter_ids, std::vector<std::string>{"c2"});
  // "a ?" leaves no term of two bytes, so nothing ranks; a limit of 0 gives empty text.
  EXPECT_TRUE(rank_chapter_corpus(scope, "a ?", 8).chapter_ids.empty());
  EXPECT_TRUE(rank_chapter_corpus(scope, "storm", 0).text.empty());
}

TEST(ChapterCorpus, RepeatedTermsCountTwiceAndTitlesAlone) {
  // With no chapter text the title alone carries the match and the snippet is just the two
  // ellipses; the numeric id 4 reads as an empty id in both the line and the id list.
  const ScopeChapters scope(Json{chapter("a", "Storm", "", ""), Json{{"id", 4}, {"title", "storm"}}});
  const ChapterCorpusHits hits = rank_chapter_corpus(scope, "storm storm", 8);
  EXPECT_EQ(hits.text, "- Ch.1 Storm (a): ……\n- Ch.2 storm (): ……");
  EXPECT_EQ(hits.chapter_ids, (std::vector<std::string>{"a", ""}));
}

// Burmese is found inside words without spaces, and the Thai query matches the start of a longer
// unspaced run, so matching is by substring, not whole word.
TEST(ChapterCorpus, BurmeseAndThaiTextIsFoundAndSnippetsCountCharacters) {
  const std::string burmese = "မောင်မောင်သည် ဈေးသို့ သွားသည်။ ";
  std::string long_text;
  for (int i = 0; i < 20; ++i) long_text += burmese;
  const ScopeChapters scope(Json{chapter("my", "ဈေး", long_text, ""), chapter("th", "ทะเล", "ฝนตกที่ทะเล", "")});
  const ChapterCorpusHits burmese_hits = rank_chapter_corpus(scope, "ဈေးသို့", 8);
  ASSERT_EQ(burmese_hits.chapter_ids, std::vector<std::string>{"my"});
  const std::string prefix = "- Ch.1 ဈေး (my): …";
  // Cuts the line prefix and the closing ellipsis, three bytes in UTF-8, leaving only the snippet.
  const std::string snippet = burmese_hits.text.substr(prefix.size(), burmese_hits.text.size() - prefix.size() - 3);
  // The snippet window is 120 code points, far fewer than its bytes in Burmese.
  EXPECT_EQ(core::code_point_count(snippet), 120u);
  EXPECT_EQ(rank_chapter_corpus(scope, "ฝนตก", 8).chapter_ids, std::vector<std::string>{"th"});
}

TEST(ChapterCorpus, ProjectCorpusSectionWithAndWithoutHits) {
  // With no chapters the section is still produced, but excluded with droppedReason "no_matches",
  // empty text and empty discovery lists.
  const ContextManifestSection none = render_project_corpus_search(ScopeChapters(), "storm");
  EXPECT_EQ(core::Json(manifest_section_to_json(none)),
            Json::parse(R"({"tool":"search_project_corpus","sectionName":"project_corpus_search",
              "heading":"## Project corpus search","text":"","charCount":0,
              "hash":"e3b0c44298fc","included":false,"droppedReason":"no_matches","priority":4,
              "retrievalScore":0.0,"discoveredChapterIds":[],"retrievalDiscoveries":[]})"));
  const ContextManifestSection found =
      render_project_corpus_search(ScopeChapters(sample_scope()["chapters"]), "harbour");
  EXPECT_TRUE(found.included);
  // The retrieval score and the single discovery carry the same score for ch-1.
  EXPECT_EQ(found.retrieval_score, 2.0);
  EXPECT_EQ(found.discovered_chapter_ids, std::vector<std::string>{"ch-1"});
  EXPECT_EQ(found.retrieval_discoveries, (std::vector<Json>{Json{{"chapterId", "ch-1"}, {"score", 2}}}));
}

TEST(EntryLines, RelevanceAndLines) {
  // A character is in focus when a normalised name appears within the text, even inside another
  // word ("Ann" in "joanna"); the one-letter names "A" and "B" do not match.
  EXPECT_TRUE(character_in_focus("li waited", Json{{"original", "Lí"}, {"translated", "Li"}}));
  EXPECT_TRUE(character_in_focus("joanna smiled", Json{{"original", "Ann"}}));
  EXPECT_FALSE(character_in_focus("a b c", Json{{"original", "A"}, {"translated", "B"}}));
  EXPECT_EQ(render_character_line(Json{{"original", "Mara"}, {"translated", "Mára"}, {"notes", " sister of Jon "}}),
            "- Mara -> Mára (sister of Jon)");
  // Missing fields render as empty strings around the arrow, and notes are trimmed inside the
  // parentheses.
  EXPECT_EQ(render_character_line(Json::object()), "-  -> ");
  EXPECT_EQ(render_glossary_line(Json{{"original", "Schwert"}, {"translated", "sword"}, {"strict", true}}),
            "- Schwert -> sword (strict)");
  // "(strict)" is added only for a boolean true, not the string "true"; the lore line keeps
  // canonicalName untrimmed.
  EXPECT_EQ(render_glossary_line(Json{{"original", "S"}, {"translated", "s"}, {"strict", "true"}}), "- S -> s");
  EXPECT_EQ(render_world_lore_line(Json{{"canonicalName", " Mara"}}), "-  Mara: ");
  const Json decision{{"id", "D-7"}, {"summary", "Keep honorifics in dialogue"}};
  // Decisions match on normalised id and summary by substring, so "honorific" finds "honorifics"
  // and "d 7 keep" spans "D-7" and the summary; the one-letter query "a" matches nothing.
  EXPECT_TRUE(decision_entry_matches(decision, "honorific"));
  EXPECT_TRUE(decision_entry_matches(decision, "d 7 keep"));
  EXPECT_FALSE(decision_entry_matches(decision, "a"));
}

}  // namespace search_text_test
}  // namespace talmosk::project_read_tools
