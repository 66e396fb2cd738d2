// Prompt text of the project documents: the Style Bible as fields and rule
// lists, the World Bible as its prompt memory and one line per entry, and the
// compact memory of the most recent chapter summaries. Used by the attach
// tools and by chapter production's retrieval on the parsed files. Any JSON
// value is accepted; a document of the wrong shape gives empty text. Pure;
// safe from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "project_read_tools/prompt_templates.hpp"

namespace talmosk::project_read_tools {

// The Style Bible's rule lists, in the order they are rendered.
inline constexpr std::array<std::string_view, 6> kStyleRuleKeys{"narrationRules",
                                                                "dialogueRules",
                                                                "internalMonologueRules",
                                                                "actionTechnicalSystemTextRules",
                                                                "namesTermsHonorificsPronouns",
                                                                "doNotRules"};

// "<key>: <value>" for each text key (project, genreReaderExperience,
// toneRegister, freeformNotes) whose writer_text_for_prompt is not blank,
// then "<key>:\n- <rule>\n- <rule>" for each rule list with a rule left by
// style_rule_for_prompt (in `languages`); parts joined with a blank line.
std::string render_style_bible_sections(const core::Json& style_bible, const ProjectLanguages& languages);

// The promptMemory's writer_text_for_prompt (when not blank), then "- <name>: <relationship>"
// (both trimmed) for each of the first 40 entries with a non-blank name;
// lines joined with one line feed.
std::string render_world_prompt_memory(const core::Json& world_bible);

// A walk over a summaries list from its last element towards its first that
// examines at most `allowance` elements.
struct SummaryMemoryWalk {
  const core::Json* summaries = nullptr;  // the list (not owned); null or not an array: nothing
  std::size_t remaining = 0;              // elements not yet taken, counted from the end
  std::size_t allowance = 0;
};

// Starts a walk over `summaries` (borrowed for the walk's life).
SummaryMemoryWalk start_summary_memory_walk(const core::Json& summaries, std::size_t allowance);

// The next memory entry, "<chapterId>:\n<trimmed memory>", where the memory
// is a non-blank continuityMemory, else shortSummary; none when the list or
// the allowance is used up. Elements without memory text use up allowance.
std::optional<std::string> next_summary_memory_entry(SummaryMemoryWalk& walk);

// The entries of the eight most recent summaries, newest first, joined with
// a blank line; empty text when the document is not a list.
std::string render_compact_memory(const core::Json& summaries);

}  // namespace talmosk::project_read_tools
