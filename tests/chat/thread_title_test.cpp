// Titles a new thread takes from its first message: one table of messages
// and the titles they give, Latin, Burmese and Thai, with and without a
// consult template.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "chat/thread_title.hpp"

namespace talmosk::chat {
namespace thread_title_test {

// A stand-in template row: long, one line, no runs of white space.
std::string template_prompt() {
  // "Proofread the draft" followed by forty " carefully": one line of 419 bytes, far past the
  // 48-byte titles the table expects.
  std::string prompt = "Proofread the draft";
  for (int i = 0; i < 40; ++i) prompt += " carefully";
  return prompt;
}

// Twelve Burmese consonant clusters: a consonant with the sign aa.
std::string burmese_clusters(int count) {
  // Each cluster is a consonant counted up from U+1000, written as its three UTF-8 bytes and
  // followed by the vowel sign U+102C. Each cluster is therefore six bytes.
  std::string text;
  for (int i = 0; i < count; ++i) {
    const char32_t consonant = U'\u1000' + static_cast<char32_t>(i);
    text += std::string{static_cast<char>(0xE1), static_cast<char>(0x80), static_cast<char>(0x80 + (consonant - 0x1000))};
    text += "\u102C";
  }
  return text;
}

struct TitleCase {
  std::string name;
  std::string message;
  std::optional<std::string> template_id;
  std::string title;
};

TEST(ChatThreadTitle, TableOfMessages) {
  // Registers the two template prompts the template cases match against. The rows are shared
  // state, so they are cleared at the end of the test.
  set_consult_template_prompt_rows({{"style.proposal", "Propose a style change."},
                                    {"proofread-draft", template_prompt()}});
  const std::string burmese = burmese_clusters(12);
  // Titles stay within 48 bytes and eight words. "cut to 48" ends exactly at byte 48 on "compare",
  // "prompt alone" stops mid-word at byte 48, and twelve Burmese clusters keep their first eight
  // (8 × 6 bytes).
  const TitleCase cases[] = {
      {"empty", "", std::nullopt, "New thread"},
      {"blank", " \t\n \r\n", std::nullopt, "New thread"},
      {"slash command", "/revise Tighten the opening paragraph", std::nullopt, "Tighten the opening paragraph"},
      {"slash later", "Please look\n/revise this", std::nullopt, "Please look revise this"},
      {"bare command", "/revise", std::nullopt, "revise"},
      {"short words", "What do you think of chapter 12?", std::nullopt, "What you think chapter"},
      {"cut to 48", "Please summarise the opening chapter and compare its pacing with chapter two", std::nullopt,
       "Please summarise the opening chapter and compare"},
      {"too short", "Hi", std::nullopt, "New thread"},
      {"too short 2", "ok?", std::nullopt, "New thread"},
      {"apostrophe", "Fix Anna's dialogue", std::nullopt, "Fix dialogue"},
      {"accents", "na\u00efve caf\u00e9", std::nullopt, "caf"},
      {"fence only", "```\nint x = 1;\n```", std::nullopt, "New thread"},
      {"markdown", "## Notes on *pacing*", std::nullopt, "Notes pacing"},
      {"nine words", "one two three four five six seven eight nine ten", std::nullopt,
       "one two three four five six seven eight"},
      {"template id", template_prompt() + " chapter 3 please", "proofread-draft", "chapter please"},
      {"template by prefix", template_prompt() + " chapter 3 please", std::nullopt, "chapter please"},
      {"unknown template", template_prompt() + " chapter 3 please", "no-such-template", "chapter please"},
      {"prompt alone", template_prompt(), "proofread-draft", "Proofread the draft carefully carefully carefull"},
      {"burmese", burmese, std::nullopt, burmese.substr(0, 8 * 6)},
      {"burmese mostly", burmese_clusters(3) + " Translate chapter", std::nullopt,
       burmese_clusters(3) + "Translatechapter"},
      {"section mark", burmese_clusters(1) + "\u104B", std::nullopt, burmese_clusters(1) + "\u104B"},
      {"thai only", "\u0E41\u0E1B\u0E25\u0E1A\u0E17\u0E17\u0E35\u0E48\u0E2A\u0E32\u0E21", std::nullopt, "New thread"},
      {"thai and english", "\u0E41\u0E1B\u0E25 chapter three", std::nullopt, "chapter three"},
  };
  for (const TitleCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Converts the stored id to the optional string_view the function takes.
    const std::optional<std::string_view> id = c.template_id ? std::optional<std::string_view>(*c.template_id)
                                                             : std::nullopt;
    EXPECT_EQ(derive_thread_title(c.message, id), (core::Json{{"ok", true}, {"title", c.title}}));
  }
  // Clears the template rows so later tests run without them.
  set_consult_template_prompt_rows({});
}

TEST(ChatThreadTitle, LimitsOfZero) {
  // A zero for either limit gives the default title. A limit of 7 with 8 words keeps only
  // "Tighten", which is exactly 7 characters.
  EXPECT_EQ(generate_chat_thread_title("Tighten the paragraph", std::nullopt, 0, 8), "New thread");
  EXPECT_EQ(generate_chat_thread_title("Tighten the paragraph", std::nullopt, 48, 0), "New thread");
  EXPECT_EQ(generate_chat_thread_title("Tighten the paragraph", std::nullopt, 7, 8), "Tighten");
}

}  // namespace thread_title_test
}  // namespace talmosk::chat
