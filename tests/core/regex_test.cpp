#include "core/regex.hpp"

#include <gtest/gtest.h>

namespace talmosk::core {
namespace regex_test {

TEST(Regex, ClassesAndBoundariesAreUnicodeAware) {
  const Regex word = Regex::must_compile(R"(\bStraße\b)");
  EXPECT_TRUE(word.is_match("Die Straße endet."));
  EXPECT_FALSE(word.is_match("Straßenbahn"));
  EXPECT_TRUE(Regex::must_compile(R"(^\p{L}+$)").is_match("မြန်မာ") == false);  // marks are not letters
  EXPECT_TRUE(Regex::must_compile(R"(^[\p{L}\p{M}]+$)").is_match("မြန်မာ"));
  EXPECT_TRUE(Regex::must_compile(R"(^\s+$)").is_match("\u00A0\u3000"));
  EXPECT_TRUE(Regex::must_compile("ä", {.case_insensitive = true}).is_match("Ä"));
}

TEST(Regex, OnlyLineFeedEndsALine) {
  const Regex line_end = Regex::must_compile("a$", {.multiline = true});
  EXPECT_TRUE(line_end.is_match("a\nb"));
  EXPECT_FALSE(line_end.is_match("a\rb"));
  EXPECT_FALSE(Regex::must_compile("a.b").is_match("a\nb"));
  EXPECT_TRUE(Regex::must_compile("a.b", {.dot_all = true}).is_match("a\nb"));
}

TEST(Regex, DollarEndOnlyRefusesTheFinalLineFeed) {
  struct Row {
    const char* pattern;
    RegexOptions options;
    const char* subject;
    bool matches;
  };
  const Row rows[] = {
      {"a$", {}, "a\n", true},  // the engine's default: $ also before a final line feed
      {"a$", {.dollar_end_only = true}, "a\n", false},
      {"a$", {.dollar_end_only = true}, "a", true},
      {"(?m)a$", {.dollar_end_only = true}, "a\nb", true},  // an inline (?m) still ends lines
      {"a$", {.multiline = true, .dollar_end_only = true}, "a\n", true},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Regex::must_compile(row.pattern, row.options).is_match(row.subject), row.matches)
        << row.pattern << " on " << row.subject;
  }
}

TEST(Regex, GroupsOffsetsAndReplacement) {
  const Regex pair = Regex::must_compile(R"((\w+)=(\d+)?)");
  const std::string subject = "ä=1 b=";
  const auto matches = pair.find_all(subject);
  ASSERT_EQ(matches.size(), 2u);
  EXPECT_EQ(matches[0].group(subject, 1), "ä");
  EXPECT_EQ(matches[0].group(subject, 2), "1");
  EXPECT_EQ(matches[1].begin(), 5u);  // byte offsets: "ä" is two bytes
  EXPECT_FALSE(matches[1].groups[2].has_value());
  EXPECT_EQ(pair.replace_all(subject, [&](const RegexMatch& m) { return std::string(m.group(subject, 1)); }), "ä b");
  EXPECT_EQ(Regex::must_compile("x*").replace_all("aä", "-"), "-a-ä-");  // empty matches step whole code points
}

TEST(Regex, BadPatternsAndRunawayMatchesFailSafely) {
  const auto bad = Regex::compile("(unclosed");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("offset 9"), std::string::npos) << bad.error();
  // Catastrophic backtracking hits the match limit and reports no match.
  const Regex runaway = Regex::must_compile("^(a+)+$");
  EXPECT_FALSE(runaway.is_match(std::string(40, 'a') + "!"));
}

TEST(Regex, CheckedFormsReportWhatTheEngineCouldNotSearch) {
  const Regex runaway = Regex::must_compile("^(a+)+$");
  const std::string hostile = std::string(40, 'a') + "!";
  const std::string not_utf8 = "ok \xff";
  const Regex any = Regex::must_compile("o");
  for (const auto& failed : {runaway.find_checked(hostile), any.find_checked(not_utf8)}) {
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().rfind("regular expression matching failed: ", 0), 0u) << failed.error();
  }
  EXPECT_FALSE(runaway.find_all_checked(hostile).has_value());
  EXPECT_FALSE(runaway.replace_all_checked(hostile, [](const RegexMatch&) { return std::string(); }).has_value());
  // On text it can search, the checked forms agree with the plain ones.
  EXPECT_EQ(any.replace_all_checked("foo", [](const RegexMatch&) { return std::string("0"); }).value(), "f00");
  EXPECT_FALSE(any.find_checked("xyz").value().has_value());
  EXPECT_EQ(any.find_all_checked("oxo").value().size(), 2u);
}

// Text checked once by the caller is searched the same without the engine's
// own check; the match limit still fails it; matches spliced later replace
// exactly what they cover.
TEST(Regex, TextAlreadyCheckedIsSearchedTheSame) {
  const std::string text = "caf\xC3\xA9 sk-1 caf\xC3\xA9 sk-22 \xE2\x82\xAC";
  const Regex key = Regex::must_compile(R"(\bsk-\d+\b)");
  const auto checked = key.find_all_checked(text).value();
  const auto trusted = key.find_all_checked(text, SubjectUtf8::kAlreadyValid).value();
  ASSERT_EQ(trusted.size(), 2u);
  for (std::size_t index = 0; index < trusted.size(); ++index) {
    EXPECT_EQ(trusted[index].begin(), checked[index].begin());
    EXPECT_EQ(trusted[index].end(), checked[index].end());
  }
  EXPECT_EQ(key.find_checked(text, 0, SubjectUtf8::kAlreadyValid).value()->group(text, 0), "sk-1");
  EXPECT_EQ(splice_regex_matches(text, trusted, [](const RegexMatch& match) { return std::to_string(match.end()); }),
            "caf\xC3\xA9 10 caf\xC3\xA9 22 \xE2\x82\xAC");
  const Regex runaway = Regex::must_compile("^(a+)+$");
  EXPECT_FALSE(runaway.find_checked(std::string(40, 'a') + "!", 0, SubjectUtf8::kAlreadyValid).has_value());
}

// Splicing into a reused buffer gives what a fresh string gives, whatever the
// buffer held before, for replacements longer, shorter and as long as their
// matches, and for no match at all.
TEST(Regex, SplicingIntoAReusedBufferGivesTheSameText) {
  const Regex key = Regex::must_compile(R"(sk-\d+)");
  const std::vector<std::string> replacements = {"[REDACTED_SECRET_CANDIDATE]", "", "sk-0"};
  const std::vector<std::string> subjects = {"sk-1 caf\xC3\xA9 sk-22 end", "no key here", "sk-333"};
  std::string buffer = std::string(4096, 'x');
  for (const std::string& subject : subjects) {
    const auto matches = key.find_all(subject);
    for (const std::string& replacement : replacements) {
      const auto replacer = [&replacement](const RegexMatch&) { return replacement; };
      splice_regex_matches_into(subject, matches, replacer, buffer);
      EXPECT_EQ(buffer, splice_regex_matches(subject, matches, replacer)) << subject << " / " << replacement;
      EXPECT_EQ(buffer, key.replace_all(subject, replacement)) << subject << " / " << replacement;
    }
  }
}

// The span and count forms see exactly the matches find_all sees: empty
// matches stepping whole code points, multi-byte text, and a match-limit
// failure that ends the list.
TEST(Regex, SpansAndCountsAgreeWithFindAll) {
  struct Row {
    std::string pattern;
    std::string subject;
  };
  const std::vector<Row> rows = {
      {"x*", "a\xC3\xA4x\xE1\x80\x80"},
      {R"([\p{L}\p{N}'-]+)", "Mya's \xE1\x80\x99\xE1\x80\xBC\xE1\x80\x94\xE1\x80\xBA 12-b"},
      {"\xE1\x80\x9E\xE1\x80\x8A\xE1\x80\xBA(?:\\s|$)", "\xE1\x80\x9E\xE1\x80\x8A\xE1\x80\xBA \xE1\x80\x9E\xE1\x80\x8A\xE1\x80\xBA"},
      {"b|(a+)+$", "b" + std::string(40, 'a') + "!b"},  // the match limit ends the list after one
      {"nothing", "haystack"},
      {"a", "not utf-8 \xFF a"},
  };
  for (const Row& row : rows) {
    const Regex regex = Regex::must_compile(row.pattern);
    const auto matches = regex.find_all(row.subject);
    const auto spans = regex.find_all_spans(row.subject);
    ASSERT_EQ(spans.size(), matches.size()) << row.pattern;
    EXPECT_EQ(regex.count_all(row.subject), matches.size()) << row.pattern;
    for (std::size_t index = 0; index < spans.size(); ++index) {
      EXPECT_EQ(spans[index].begin, matches[index].begin()) << row.pattern;
      EXPECT_EQ(spans[index].end, matches[index].end()) << row.pattern;
    }
    EXPECT_EQ(regex.replace_all(row.subject, "<>"),
              regex.replace_all(row.subject, [](const RegexMatch&) { return std::string("<>"); }))
        << row.pattern;
  }
}

}  // namespace regex_test
}  // namespace talmosk::core
