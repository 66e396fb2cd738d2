/*
 * Checks the consult agent's read tools. execute_consult_read_tool_call takes a JSON call with a
 * name and args, checks them against the named tool and runs it over a batch input built from a
 * sample scope. It returns a ReadToolExecution, which serialize_read_tool_execution turns into
 * ordered JSON. A refusal is an execution with ok false, a dropped reason and a message naming the
 * tool. A success carries text capped by character count, plus a cache flag and, for search, a
 * retrieval pass record. Chapter-list, Style Bible and World Bible renderers are checked directly,
 * and the tool table, catalogue and schemas are checked against each other.
 */
#include "project_read_tools/agent_tools.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/unicode.hpp"
#include "project_read_tools/read_tool_tables.hpp"
#include "project_read_tools/scope_agent_tools.hpp"
#include "read_tools_fixture.hpp"

namespace talmosk::project_read_tools {
namespace agent_tools_test {

using core::Json;
using namespace testing;

// One refused call: reason must equal dropped_reason, and text is the whole message expected back.
struct FailureRow {
  Json call;
  const char* reason;
  const char* text;
};

// Tool names must match exactly, so case and leading spaces count, and a non-string name reads as
// empty. Args are trimmed before the required check, so "  " counts as missing. A call with valid
// args that selects nothing is refused with a reason specific to its tool.
TEST(AgentTools, RefusalsNameTheToolAndTheReason) {
  const ReadToolsBatchInput input = input_over(sample_scope());
  const FailureRow rows[] = {
      {agent_call("attach_proposal_index"), "unknown_tool", "Unknown consult read tool: attach_proposal_index"},
      {agent_call("READ_CHAPTER"), "unknown_tool", "Unknown consult read tool: READ_CHAPTER"},
      {agent_call(" read_chapter"), "unknown_tool", "Unknown consult read tool:  read_chapter"},
      {Json{{"name", 4}}, "unknown_tool", "Unknown consult read tool: "},
      {agent_call("read_chapter", {{"chapterId", "  "}}), "invalid_args",
       "Invalid arguments for read_chapter: args.chapterId is required."},
      {agent_call("read_chapter", {{"chapterId", "ch-1"}, {"field", "Both"}}), "invalid_args",
       "Invalid arguments for read_chapter: args.field must be one of: source, translated, both."},
      {Json{{"name", "search_corpus"}}, "invalid_args", "Invalid arguments for search_corpus: args.query is required."},
      {agent_call("read_memory_summary", {{"chapterIds", "ch-1"}}), "invalid_args",
       "Invalid arguments for read_memory_summary: args.chapterIds must be an array."},
      {agent_call("read_memory_summary", {{"chapterIds", nullptr}}), "invalid_args",
       "Invalid arguments for read_memory_summary: args.chapterIds must be an array."},
      {agent_call("search_corpus", {{"query", "zzzz"}}), "no_matches",
       "Tool search_corpus returned no included content."},
      {agent_call("read_chapter", {{"chapterId", "missing"}}), "no_chapters_selected",
       "Tool read_chapter returned no included content."},
      {agent_call("read_style_section", {{"section", "Tone"}}), "invalid_args",
       "Unknown Style Bible section \"Tone\". Use read_style_section without args to list section ids."},
      {agent_call("read_world_entries", {{"type", " Creature "}}), "invalid_args",
       "Unknown World Bible entry type \"Creature\". Use read_world_entries without args to list type ids."},
  };
  // Every refusal reports zero characters and is not included. Its JSON leaves out cacheHit and
  // retrievalPass altogether.
  for (const FailureRow& row : rows) {
    const ReadToolExecution execution = execute_consult_read_tool_call(row.call, input);
    EXPECT_FALSE(execution.ok) << row.call;
    EXPECT_FALSE(execution.included) << row.call;
    EXPECT_EQ(execution.char_count, 0u) << row.call;
    EXPECT_EQ(execution.dropped_reason, row.reason) << row.call;
    EXPECT_EQ(execution.text, row.text) << row.call;
    const core::OrderedJson json = serialize_read_tool_execution(execution);
    EXPECT_FALSE(json.contains("cacheHit") || json.contains("retrievalPass")) << row.call;
  }
}

TEST(AgentTools, ManifestBackedToolsAndTheirJsonForm) {
  const ReadToolsBatchInput input = input_over(sample_scope(), {{"userMessage", "Hafen"}});
  // The chapter id is trimmed. The non-string field value still yields both the source and the
  // translated text.
  const ReadToolExecution chapter = execute_consult_read_tool_call(
      agent_call("read_chapter", {{"chapterId", " ch-1 "}, {"field", 3}}), input);
  EXPECT_TRUE(chapter.ok);
  EXPECT_EQ(chapter.text,
            "## Multi-chapter project context\n## Night Watch\nSource:\nEs regnete über dem Hafen.\n\nTranslated:\nIt "
            "rained over the harbour.");
  // The first run over a fresh input is a cache miss.
  EXPECT_EQ(chapter.cache_hit, false);
  const core::OrderedJson json = serialize_read_tool_execution(chapter);
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  // The serialised execution has a fixed key order, and this tool's form has no retrievalPass key.
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "ok", "charCount", "included", "text", "truncated", "cacheHit"}));

  // The query argument plays no part: the slice follows the batch's user message "Hafen", and the
  // strict term is included although the message does not name it.
  const ReadToolExecution glossary =
      execute_consult_read_tool_call(agent_call("read_glossary_slice", {{"query", "ignored"}}), input);
  EXPECT_EQ(glossary.text, "## Relevant glossary\n- Hafen -> harbour\n- Schwert -> sword (strict)");

  const ReadToolExecution search = execute_consult_read_tool_call(agent_call("search_corpus", {{"query", " harbour "}}), input);
  ASSERT_TRUE(search.ok);
  EXPECT_FALSE(search.cache_hit);
  // packedChars counts the code points of the text after the search heading, not its bytes. The
  // stored query is the trimmed one.
  const std::string body = search.text.substr(std::string("## Project corpus search\n").size());
  EXPECT_EQ(*search.retrieval_pass,
            (Json{{"chapterIds", {"ch-1"}}, {"chunkCount", 1}, {"packedChars", core::code_point_count(body)},
                  {"pass", 1}, {"query", "harbour"}, {"toolName", "search_corpus"}}));

  // Blank and non-string chapter ids are dropped, leaving none usable, and the summary still shows
  // ch-1's memory.
  const ReadToolExecution memory =
      execute_consult_read_tool_call(agent_call("read_memory_summary", {{"chapterIds", {" ", 5}}}), input);
  EXPECT_EQ(memory.text, "## Compact memory\nch-1:\nRain at the harbour.");
}

// Builds source text of an exact code-point length from a Thai syllable of two three-byte
// characters, so a byte-based cap would trip far earlier. The heading's code points are counted as
// fixed. With 32000 - fixed characters the total is exactly 32000 and is kept whole; one more
// character triggers truncation. The truncated count is 32013: the 32000 kept plus the 13 code
// points of "\n…[truncated]".
TEST(AgentTools, CapsCountCharactersOfEveryScript) {
  const std::string thai_syllable = "กา";  // two characters, six bytes
  struct Row {
    const char* name;
    std::size_t characters;
    bool truncated;
  };
  const std::string heading = "## Multi-chapter project context\n## T\n";
  const std::size_t fixed = core::code_point_count(heading);
  const Row rows[] = {{"exactly the cap", 32000 - fixed, false}, {"one over the cap", 32001 - fixed, true}};
  for (const Row& row : rows) {
    std::string text;
    // Appends whole syllables while two more characters fit, then one lone character when the
    // count is odd.
    for (std::size_t i = 0; i + 2 <= row.characters; i += 2) text += thai_syllable;
    if (row.characters % 2 == 1) text += "ก";
    Json scope = sample_scope();
    scope["chapters"] = Json::array({chapter("big", "T", text, "")});
    const ReadToolExecution execution = execute_consult_read_tool_call(
        agent_call("read_chapter", {{"chapterId", "big"}, {"field", "source"}}), input_over(scope));
    EXPECT_EQ(execution.truncated, row.truncated) << row.name;
    if (row.truncated) {
      EXPECT_EQ(execution.char_count, 32013u) << row.name;
      EXPECT_TRUE(execution.text.ends_with("\n…[truncated]")) << row.name;
      // Truncation must cut on a code-point boundary, so the result stays valid UTF-8 despite
      // three-byte characters.
      EXPECT_TRUE(core::is_valid_utf8(execution.text)) << row.name;
    } else {
      EXPECT_EQ(execution.char_count, 32000u) << row.name;
    }
  }
  // A cap of 3 keeps the first three code points of the input, then appends the truncation marker.
  EXPECT_EQ(truncate_tool_text("မြန်မာ", 3).text, "မြန\n…[truncated]");
}

// The filter matches titles case-insensitively and never matches ids. Status is source_only with
// source text alone, translated when translated text exists, and empty when the source is only
// whitespace. Indexes are 1-based positions in scope order. With no chapters, or no match, only
// the header line is left.
TEST(AgentTools, ListChapters) {
  Json scope{{"chapters",
              {chapter("c1", "First love", "a", ""), chapter("c2", "Love again", "", "done"),
               chapter("c3", "LOVE", "   ", ""), chapter("Chapter-7", "Prologue", "x", "")}}};
  EXPECT_EQ(list_chapters_text(ScopeChapters(scope["chapters"]), "LOVE"),
            "chapterId\tindex\ttitle\tstatus\nc1\t1\tFirst love\tsource_only\nc2\t2\tLove again\ttranslated\nc3\t3\tLOVE\tempty");
  EXPECT_EQ(list_chapters_text(ScopeChapters(scope["chapters"]), "Chapter-7"), "chapterId\tindex\ttitle\tstatus\n");
  EXPECT_EQ(list_chapters_text(ScopeChapters(), std::nullopt), "chapterId\tindex\ttitle\tstatus\n");
}

TEST(AgentTools, StyleSections) {
  const Json empty_bible{{"styleBible", Json::object()}};
  // Without a section id the result lists the sections: ten newlines for an empty bible, none
  // marked as rules or set.
  const auto list = read_style_section_text(empty_bible, std::nullopt);
  EXPECT_EQ(std::count(list->begin(), list->end(), '\n'), 10);
  EXPECT_EQ(list->find(": rules"), std::string::npos);
  EXPECT_EQ(list->find(": set"), std::string::npos);

  // Values are trimmed, and empty or non-string list entries are dropped, yet the whitespace-only
  // entry " " survives as "- ". Short section ids map to field names ("tone" to toneRegister). An
  // empty field gets a placeholder line, and an unknown id gives no value.
  const Json scope{{"styleBible",
                    {{"toneRegister", "  Soft  "},
                     {"doNotRules", {"  No notes ", 3, ""}},
                     {"dialogueRules", {1, " "}},
                     {"project", "Harbour"}}}};
  const std::pair<const char*, const char*> rows[] = {
      {"tone", "toneRegister: Soft"},
      {"doNot", "doNotRules:\n- No notes"},
      {"dialogue", "dialogueRules:\n- "},
      {"project", "project: Harbour"},
      {"notes", "(Style Bible section freeformNotes is empty.)"},
  };
  for (const auto& [section, expected] : rows) EXPECT_EQ(*read_style_section_text(scope, section), expected) << section;
  EXPECT_FALSE(read_style_section_text(scope, std::string("narration rules")));
  // A list with a non-blank entry reports "rules". A string field reports "set", and so does
  // dialogueRules, whose only text entry is blank.
  EXPECT_EQ(style_section_status_line(scope["styleBible"], "doNotRules"), "- doNotRules: rules");
  EXPECT_EQ(style_section_status_line(scope["styleBible"], "dialogueRules"), "- dialogueRules: set");
  EXPECT_EQ(style_section_status_line(scope["styleBible"], "toneRegister"), "- toneRegister: set");
}

// Type filters accept plural and case variants: "monsters" and "CREATURES" both reach creature.
// The query matches canonical names and relationship text case-insensitively, and descriptions are
// cut to 160 characters. The untyped entry still counts toward the catalogue.
TEST(AgentTools, WorldEntries) {
  Json entries = Json::array();
  entries.push_back(Json{{"id", "c1"}, {"type", "character"}, {"canonicalName", "Queen Ama"}});
  entries.push_back(Json{{"id", "c2"}, {"type", "character"}, {"canonicalName", "Bo"}, {"relationship", "the QUEEN's son"}});
  entries.push_back(Json{{"id", "i1"}, {"type", "item"}, {"canonicalName", "Queen's ring"}});
  entries.push_back(Json{{"id", "m1"}, {"type", "creature"}, {"canonicalName", "Naga"}, {"description", std::string(300, 'd')}});
  entries.push_back(Json{{"id", "u1"}, {"canonicalName", "Untyped"}});
  const Json scope{{"worldBible", {{"entries", entries}}}};

  const auto catalogue = read_world_entries_text(scope, std::nullopt, std::nullopt);
  EXPECT_NE(catalogue->find("\n- character: 2 entries\n"), std::string::npos);
  EXPECT_NE(catalogue->find("\n- creature: 1 entry\n"), std::string::npos);
  // The catalogue has 29 newlines, the same as the count of type ids checked below.
  EXPECT_EQ(std::count(catalogue->begin(), catalogue->end(), '\n'), 29);
  EXPECT_EQ(*read_world_entries_text(scope, std::string("monsters"), std::nullopt),
            "World Bible entries (creature):\n- m1\t[creature]\tNaga\t" + std::string(160, 'd'));
  EXPECT_TRUE(read_world_entries_text(scope, std::string("CREATURES"), std::nullopt));
  EXPECT_EQ(*read_world_entries_text(scope, std::string("character"), std::string("queen")),
            "World Bible entries (character):\n- c1\t[character]\tQueen Ama\t\n- c2\t[character]\tBo\t");
  EXPECT_EQ(read_world_entries_text(scope, std::nullopt, std::string("queen"))->substr(0, 37),
            "World Bible entries matching \"queen\":");
  EXPECT_EQ(*read_world_entries_text(scope, std::string("deity"), std::nullopt),
            "(No World Bible entries matched the request.)");

  Json many = Json::array();
  for (int i = 0; i < 45; ++i) many.push_back(Json{{"id", "e" + std::to_string(i)}, {"type", "event"}});
  const auto listed = read_world_entries_text(Json{{"worldBible", {{"entries", many}}}}, std::string("events"), std::nullopt);
  // Forty newlines after the header means 40 of the 45 matching entries are listed.
  EXPECT_EQ(std::count(listed->begin(), listed->end(), '\n'), 40);
}

// Both the table and the catalogue hold 11 tools, yet find_agent_read_tool does not know
// attach_proposal_index, which the catalogue lists last, while it does find read_review_issues.
// The catalogue renders as "- name: description" lines in order.
TEST(AgentTools, CatalogueAndTableDifferByOneNameEach) {
  EXPECT_EQ(agent_read_tool_table().size(), 11u);
  EXPECT_EQ(agent_read_tool_catalogue().size(), 11u);
  EXPECT_FALSE(find_agent_read_tool("attach_proposal_index"));
  EXPECT_TRUE(find_agent_read_tool("read_review_issues"));
  const std::string catalogue = render_agent_read_tool_catalogue();
  EXPECT_TRUE(catalogue.starts_with("- list_chapters: List project chapters with id, title, index, and translation status.\n"));
  EXPECT_TRUE(catalogue.ends_with("\n- attach_proposal_index: Attach pending proposal index for review."));
  EXPECT_EQ(world_entry_type_ids().size(), 29u);
}

// Every declared tool is one the executor takes, and a call that fills the
// schema's required arguments (and the enum's values) is never refused.
TEST(AgentTools, DeclaredToolsAreTheExecutorsWithSchemasItAccepts) {
  // For each definition, fills every required property with "ch-1", then tries each enum value of
  // each property in turn; no such call may be refused for its arguments. The final call must also
  // name a known tool. Definitions must follow the table's order, and every schema is a closed
  // object.
  const ReadToolsBatchInput input = input_over(sample_scope());
  const Json& definitions = agent_read_tool_definitions();
  ASSERT_EQ(definitions.size(), agent_read_tool_table().size());
  for (std::size_t i = 0; i < definitions.size(); ++i) {
    const Json& definition = definitions[i];
    const std::string name = definition["name"];
    SCOPED_TRACE(name);
    EXPECT_EQ(name, agent_read_tool_table()[i].name);
    EXPECT_FALSE(definition["description"].get<std::string>().empty());
    const Json& schema = definition["inputSchema"];
    EXPECT_EQ(schema["type"], "object");
    EXPECT_EQ(schema["additionalProperties"], false);
    Json args = Json::object();
    for (const Json& required : schema.value("required", Json::array())) args[required.get<std::string>()] = "ch-1";
    for (const auto& [key, property] : schema["properties"].items()) {
      for (const Json& value : property.value("enum", Json::array())) {
        args[key] = value;
        const ReadToolExecution execution = execute_consult_read_tool_call(agent_call(name, args), input);
        EXPECT_NE(execution.dropped_reason, "invalid_args") << execution.text;
      }
    }
    const ReadToolExecution execution = execute_consult_read_tool_call(agent_call(name, args), input);
    EXPECT_NE(execution.dropped_reason, "unknown_tool") << execution.text;
    EXPECT_NE(execution.dropped_reason, "invalid_args") << execution.text;
  }
  // Pins the description of the ninth definition.
  EXPECT_EQ(definitions[8]["description"], "Read the open review issues of the project's chapters.");
}

}  // namespace agent_tools_test
}  // namespace talmosk::project_read_tools
