/*
 * Renders the Style Bible, the World Bible and chapter summaries as prompt text, stripping
 * template text through writer_text_for_prompt and style_rule_for_prompt. SummaryMemoryWalk is a
 * small cursor over a borrowed summaries list, read from its end: render_compact_memory drives it
 * with an allowance of eight, and the header exposes it so other callers can take entries one at a
 * time.
 */
#include "project_read_tools/prompt_text.hpp"

#include <array>
#include <string_view>
#include <vector>

#include "core/unicode.hpp"
#include "project_read_tools/record_fields.hpp"

namespace talmosk::project_read_tools {
namespace {

// Free-text Style Bible keys, in output order; the key name prefixes each part.
constexpr std::array<std::string_view, 4> kStyleTextKeys{"project", "genreReaderExperience", "toneRegister",
                                                         "freeformNotes"};
// Caps entries examined, not lines written: entries with a blank name still use one of the 40.
constexpr std::size_t kPromptMemoryWorldEntries = 40;
constexpr std::size_t kCompactMemorySummaries = 8;

}  // namespace

std::string render_style_bible_sections(const core::Json& style_bible, const ProjectLanguages& languages) {
  std::vector<std::string> parts;
  for (std::string_view key : kStyleTextKeys) {
    const std::string value = writer_text_for_prompt(string_field(style_bible, key));
    if (!value.empty()) parts.push_back(std::string(key) + ": " + value);
  }
  for (std::string_view key : kStyleRuleKeys) {
    std::vector<std::string> rules;
    for (const core::Json& rule : list_field(style_bible, key)) {
      // Each rule goes through template filtering and language naming; a list left empty is
      // omitted with its key.
      std::string kept = style_rule_for_prompt(string_value(rule), languages);
      if (!kept.empty()) rules.push_back(std::move(kept));
    }
    if (!rules.empty()) parts.push_back(std::string(key) + ":\n- " + join_texts(rules, "\n- "));
  }
  return join_texts(parts, "\n\n");
}

std::string render_world_prompt_memory(const core::Json& world_bible) {
  std::vector<std::string> lines;
  std::string memory = writer_text_for_prompt(string_field(world_bible, "promptMemory"));
  if (!memory.empty()) lines.push_back(std::move(memory));
  const core::Json& entries = list_field(world_bible, "entries");
  for (std::size_t i = 0; i < entries.size() && i < kPromptMemoryWorldEntries; ++i) {
    const std::string_view name = core::trim_white_space(string_field(entries[i], "canonicalName"));
    if (name.empty()) continue;
    const std::string_view relationship = core::trim_white_space(string_field(entries[i], "relationship"));
    // A blank relationship still gives a line, "- Name: ".
    lines.push_back("- " + std::string(name) + ": " + std::string(relationship));
  }
  return join_texts(lines, "\n");
}

SummaryMemoryWalk start_summary_memory_walk(const core::Json& summaries, std::size_t allowance) {
  SummaryMemoryWalk walk;
  // A non-array keeps the null list, so the first next_summary_memory_entry returns none.
  if (!summaries.is_array()) return walk;
  walk.summaries = &summaries;
  walk.remaining = summaries.size();
  walk.allowance = allowance;
  return walk;
}

std::optional<std::string> next_summary_memory_entry(SummaryMemoryWalk& walk) {
  while (walk.summaries && walk.remaining > 0 && walk.allowance > 0) {
    // Pre-decrement takes the last element first: with 3 summaries and an allowance of 2, elements
    // 2 and 1 are examined and element 0 never is.
    const core::Json& summary = (*walk.summaries)[--walk.remaining];
    --walk.allowance;
    std::string_view memory = string_field(summary, "continuityMemory");
    // shortSummary is used only when continuityMemory is blank; the chosen text is then trimmed.
    if (core::is_blank(memory)) memory = string_field(summary, "shortSummary");
    memory = core::trim_white_space(memory);
    if (!memory.empty()) return std::string(string_field(summary, "chapterId")) + ":\n" + std::string(memory);
  }
  return std::nullopt;
}

std::string render_compact_memory(const core::Json& summaries) {
  std::vector<std::string> blocks;
  SummaryMemoryWalk walk = start_summary_memory_walk(summaries, kCompactMemorySummaries);
  while (auto entry = next_summary_memory_entry(walk)) blocks.push_back(std::move(*entry));
  return join_texts(blocks, "\n\n");
}

}  // namespace talmosk::project_read_tools
