/*
 * These tests cover the helpers that strip template text from prompts and name the project's
 * languages. is_template_placeholder judges a single line. writer_text_for_prompt keeps only the
 * lines a writer wrote, together with the headings above them. style_rule_for_prompt and
 * default_style_rules rewrite the stored default rule so that it names the project's source and
 * target languages.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "project_read_tools/prompt_templates.hpp"
#include "project_read_tools/read_tool_tables.hpp"

namespace talmosk::project_read_tools {
namespace prompt_templates_test {

using core::Json;

// Each row pairs a text with whether it counts as a template line: angle brackets closing on the
// same line, a "[Edit]" marker or a "Describe how" instruction make a placeholder, while blank
// text, a "<" with no closing ">", or brackets split across lines do not.
TEST(TemplatePlaceholder, Cases) {
  const struct {
    const char* text;
    bool placeholder;
  } cases[] = {
      {"", false},
      {"   ", false},
      {"<Novel title / arc name>", true},
      {"- Avoid <unwanted register or habits>.", true},
      {"- [Edit] Cities, dungeons, planes.", true},
      {"- Describe how narration should sound.", true},
      {"Keep sentences short.", false},
      {"a < b\n> c", false},
      {"Use 2 < 3 in tables.", false},
  };
  // The row's text is streamed with the failure, so a wrong row names itself.
  for (const auto& row : cases) EXPECT_EQ(is_template_placeholder(row.text), row.placeholder) << row.text;
}

// A scaffold made only of template lines comes back empty, and a heading survives only when a
// writer line stays under it.
TEST(WriterTextForPrompt, DropsTemplateLinesAndTheHeadingsTheyLeaveEmpty) {
  const struct {
    const char* name;
    std::string text;
    std::string written;
  } cases[] = {
      {"default workspace", core::string_at(default_world_bible_template(), "promptMemory").value_or(""), ""},
      {"fantasy workspace",
       "## World bible workspace \u2014 Fantasy (high / epic)\n\nUse **World** module entries for canon entities. Link "
       "**Glossary** terms to world entries after accept.\n\n### Locations\n- [Edit] Cities, dungeons, planes, sacred "
       "sites \u2014 one entry per important place.\n\n### Power system\n- [Edit] Ranks, costs, limits.\n\n---\nExtract "
       "proposals before translate when ranks, systems, or dungeon lore are dense. Accept only with source quote + "
       "chapter ref.",
       ""},
      {"writer lines kept under their heading",
       "## World bible workspace\n\n### Locations\n- Cities, sites, dungeons, planes \u2014 one entry per important "
       "place.\n- Vel is the harbour city.\n\n### Power system\n- Ranks, costs, limits, exceptions \u2014 attach "
       "constraints to entries.\n",
       "### Locations\n- Vel is the harbour city."},
      {"custom style template in German",
       "Project:\n<Novel title / arc name>\n\nGenre / Reader Experience:\n- The German should read like <clear target "
       "prose feel>, not like a word-for-word translation.\n\nNarration:\n- Describe how narration should sound.\n- Use "
       "natural German sentence order; drop repeated subjects when context is clear.\n- Keep paragraph order and "
       "source facts intact.",
       ""},
      {"custom style partly filled",
       "Project:\nThe Tide\n\nTone:\n- <Overall tone: warm, sharp>\n- Dry and quick.\n\nDo Not:\n- Do not summarize, "
       "skip, add plot facts, or add translator notes.",
       "Project:\nThe Tide\n\nTone:\n- Dry and quick."},
      {"plain notes", "  Keep honorifics.\n\n\n\nNo slang.  ", "Keep honorifics.\n\nNo slang."},
  };
  // The name, not the text, is streamed on failure, because the expected output is often empty.
  for (const auto& row : cases) EXPECT_EQ(writer_text_for_prompt(row.text), row.written) << row.name;
}

TEST(StyleRuleForPrompt, NamesTheProjectLanguagesInTheStoredDefaultRule) {
  const std::string stored = "Do not echo long spans of English source in Burmese output.";
  const struct {
    ProjectLanguages languages;
    std::string rule;
  } cases[] = {
      {{"English", "Burmese"}, stored},
      {{"en", "my"}, stored},
      {{"English", "de"}, "Do not echo long spans of English source in German output."},
      {{"Thai", "Klingon"}, "Do not echo long spans of Thai source in Klingon output."},
      {{"", "German"}, "Do not echo long spans of the source text in the output."},
  };
  // The stored rule is padded with spaces to show that it is trimmed first. Language codes such as
  // "en"/"my" and "de" resolve to names, unknown names such as "Thai"/"Klingon" are used as
  // written, and an empty source falls back to generic wording.
  for (const auto& row : cases) EXPECT_EQ(style_rule_for_prompt("  " + stored + " ", row.languages), row.rule) << row.rule;
  EXPECT_EQ(style_rule_for_prompt(" Keep it tight. ", {"English", "German"}), "Keep it tight.");
  // A placeholder rule yields an empty string rather than reaching the prompt.
  EXPECT_EQ(style_rule_for_prompt("<one rule>", {"English", "German"}), "");
  // The third default rule is the only one that names the languages.
  EXPECT_EQ(default_style_rules({"English", "German"}),
            (std::vector<std::string>{"Do not summarize, skip paragraphs, or add translator notes in output.",
                                      "Do not let style override source meaning, strict terms, or confirmed world facts.",
                                      "Do not echo long spans of English source in German output."}));
}

}  // namespace prompt_templates_test
}  // namespace talmosk::project_read_tools
