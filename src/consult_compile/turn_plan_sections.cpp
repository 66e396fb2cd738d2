/*
 * Builds the preflight compile blocks that build_turn_plan_sections chooses by the preflight's
 * kind. Each block reads the styleBible and worldBible objects of the scope document, and a
 * missing member or one that is not an object reads as {}. Each audit is a heading, a status
 * listing and the section or entry text, joined with newlines and then cut as a whole to its byte
 * budget. The chapter catalog is not cut.
 */
#include "consult_compile/turn_plan_sections.hpp"

#include <algorithm>
#include <array>
#include <map>

#include "consult_compile/data.hpp"
#include "core/text_join.hpp"
#include "core/unicode.hpp"
#include "project_read_tools/prompt_templates.hpp"
#include "project_read_tools/scope_agent_tools.hpp"

namespace talmosk::consult_compile {
namespace {

using core::Json;

// Budgets in bytes for windows that are not small: 32000 for a single audit and 16000 for each
// audit of a project set-up.
constexpr std::size_t kLargeAuditBudget = 32000;
constexpr std::size_t kProjectSetupAuditBudget = 16000;
// Entries listed per type: 15 in bulk and set-up audits, 40 in patch audits.
constexpr std::size_t kBulkEntriesPerType = 15;
constexpr std::size_t kPatchEntriesPerType = 40;
constexpr std::size_t kKnownIdLimit = 80;

// The order of the status listing. The bodies follow kStyleSectionOrder instead, which adds
// project and importedLegacyCustomStyle.
constexpr std::array<std::string_view, 10> kStyleListingOrder = {
    "toneRegister",   "genreReaderExperience",          "narrationRules",
    "dialogueRules",  "internalMonologueRules",         "actionTechnicalSystemTextRules",
    "namesTermsHonorificsPronouns", "doNotRules",       "goldSamples",
    "freeformNotes"};
constexpr std::array<std::string_view, 12> kStyleSectionOrder = {
    "project",        "genreReaderExperience", "toneRegister",     "freeformNotes",
    "importedLegacyCustomStyle", "narrationRules", "dialogueRules", "internalMonologueRules",
    "actionTechnicalSystemTextRules", "namesTermsHonorificsPronouns", "doNotRules", "goldSamples"};
// The count lines always cover these nine types, and they are also the listed types when none are
// requested.
constexpr std::array<std::string_view, 9> kDefaultWorldTypes = {
    "character", "term", "location", "faction", "artifact", "item", "creature", "power_system", "other"};

// Returns a shared empty object for a missing member or one that is not an object, so callers can
// read it without checks.
const Json& object_member(const Json& object, std::string_view key) {
  static const Json kEmpty = Json::object();
  const Json* value = core::find_key(object, key);
  return value != nullptr && value->is_object() ? *value : kEmpty;
}

// The label is "name -> id" only when canonicalName is a non-empty string; otherwise it is the id
// alone.
std::string world_entry_label(const Json& entry) {
  const Json* name = core::find_key(entry, "canonicalName");
  const std::string id(text_member(entry, "id"));
  if (name != nullptr && name->is_string() && !name->get_ref<const std::string&>().empty()) {
    return name->get<std::string>() + " -> " + id;
  }
  return id;
}

std::vector<std::string> world_type_list(const std::vector<std::string>& types) {
  if (!types.empty()) return types;
  return {kDefaultWorldTypes.begin(), kDefaultWorldTypes.end()};
}

}  // namespace

// A bible that is not an object gives empty text, which the audit shows as empty.
std::string style_bible_section_text(const Json& style_bible, std::string_view key) {
  if (!style_bible.is_object()) return {};
  return project_read_tools::render_style_section(style_bible, key);
}

// The marker is appended after the cut, so the result is longer than the budget by the marker's
// length. Because cut starts at budget, which is below text.size(), text[cut] is in range.
std::string cut_to_byte_budget(std::string_view text, std::size_t budget) {
  if (text.size() <= budget) return std::string(text);
  std::size_t cut = budget;
  // Back off over UTF-8 continuation bytes so no character is split.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + prompt_text("audits", "truncated");
}

std::string build_style_bible_audit(const Json& style_bible, std::size_t budget,
                                    const std::vector<std::string>& captured_fields) {
  std::vector<std::string> parts{prompt_text("audits", "styleHead")};
  std::vector<std::string> status;
  for (std::string_view key : kStyleListingOrder) {
    const bool filled = !core::is_blank(style_bible_section_text(style_bible, key));
    status.push_back("- " + std::string(key) + ": " + (filled ? "has content" : "empty"));
  }
  parts.push_back("Style Bible sections (call read_style_section with section set to a field id):\n" +
                  core::join_texts(status, "\n"));
  // A captured field gets the styleSkipped note in place of its body, so its text is not sent
  // again.
  for (std::string_view key : kStyleSectionOrder) {
    const bool captured = std::find(captured_fields.begin(), captured_fields.end(), key) != captured_fields.end();
    if (captured) {
      parts.push_back("\n## " + std::string(key) + "\n" + prompt_text("audits", "styleSkipped"));
      continue;
    }
    const std::string text = style_bible_section_text(style_bible, key);
    parts.push_back("\n## " + std::string(key) + "\n" + (text.empty() ? "(empty)" : text));
  }
  // The cut happens after joining, so the budget covers the heading and the listing as well.
  return cut_to_byte_budget(core::join_texts(parts, "\n"), budget);
}

std::string build_world_bible_audit(const Json& world_bible, std::size_t budget,
                                    const std::vector<std::string>& types, std::size_t per_type_limit) {
  std::vector<std::string> parts{prompt_text("audits", "worldHead")};
  const std::string_view memory = text_member(world_bible, "promptMemory");
  // The summary section is added only when the rendered prompt memory is non-empty.
  if (const std::string written = project_read_tools::writer_text_for_prompt(memory); !written.empty()) {
    parts.push_back("\n## Summary\n" + written);
  }

  const Json& entries = array_member(world_bible, "entries");
  // Entries are counted by every type string, but count lines are written only for the nine
  // default types.
  std::map<std::string, std::size_t, std::less<>> counts;
  for (const Json& entry : entries) ++counts[std::string(text_member(entry, "type"))];
  std::vector<std::string> count_lines;
  for (std::string_view type : kDefaultWorldTypes) {
    count_lines.push_back(project_read_tools::world_entry_type_count_line(type, counts));
  }
  parts.push_back("\nWorld Bible entry types (call read_world_entries with type set to a type id):\n" +
                  core::join_texts(count_lines, "\n"));

  // For each type, entries are scanned in document order and the scan stops once the limit is
  // reached. A type with no matching entries adds no section.
  for (const std::string& type : world_type_list(types)) {
    std::vector<std::string> lines;
    for (const Json& entry : entries) {
      if (lines.size() >= per_type_limit) break;
      const Json* entry_type = core::find_key(entry, "type");
      if (entry_type != nullptr && entry_type->is_string() && entry_type->get_ref<const std::string&>() == type) {
        lines.push_back(project_read_tools::world_entry_line(entry));
      }
    }
    if (!lines.empty()) parts.push_back("\nWorld Bible entries (" + type + "):\n" + core::join_texts(lines, "\n"));
  }

  if (!entries.empty()) {
    std::vector<std::string> labels;
    // Labels are taken from the first 80 entries in document order, whatever their type; a final
    // ellipsis line marks that there are more.
    for (std::size_t i = 0; i < entries.size() && i < kKnownIdLimit; ++i) labels.push_back(world_entry_label(entries[i]));
    std::string known = "\n" + prompt_text("audits", "knownIds") + "\n" + core::join_texts(labels, ", ");
    if (entries.size() > kKnownIdLimit) known += "\n…";
    parts.push_back(std::move(known));
  }
  return cut_to_byte_budget(core::join_texts(parts, "\n"), budget);
}

std::string build_project_chapter_catalog(const project_read_tools::ScopeChapters& chapters) {
  std::string lines = project_read_tools::list_chapters_text(chapters, std::nullopt);
  if (lines.ends_with('\n')) lines.pop_back();  // a project without chapters: the header alone
  // The catalog is not cut to any budget.
  return prompt_text("audits", "chapterCatalog") + "\n" + lines;
}

std::vector<std::string> build_turn_plan_sections(const project_read_tools::ProjectReadScope& read_scope,
                                                  const ScopePreflight& preflight, bool small_context,
                                                  std::size_t block_budget) {
  // An inactive preflight yields no blocks.
  if (!preflight.kind) return {};
  const std::string& kind = *preflight.kind;
  const Json& style_bible = object_member(read_scope.document, "styleBible");
  const Json& world_bible = object_member(read_scope.document, "worldBible");
  // In a small window every audit gets the same block budget. A project set-up then has two audits
  // of block_budget bytes each, plus the uncut catalog.
  const std::size_t single_budget = small_context ? block_budget : kLargeAuditBudget;
  const std::size_t setup_budget = small_context ? block_budget : kProjectSetupAuditBudget;
  if (kind == "world_bulk") return {build_world_bible_audit(world_bible, single_budget, {}, kBulkEntriesPerType)};
  if (kind == "project_setup") {
    return {build_project_chapter_catalog(read_scope.chapters), build_style_bible_audit(style_bible, setup_budget, {}),
            build_world_bible_audit(world_bible, setup_budget, {}, kBulkEntriesPerType)};
  }
  if (kind == "style_multi_all") return {build_style_bible_audit(style_bible, single_budget, {})};
  // Only the preflight's patch types are listed, with up to 40 entries each; an empty type list
  // falls back to all nine types.
  if (kind == "world_patch_type") {
    return {build_world_bible_audit(world_bible, single_budget, preflight.world_patch_types, kPatchEntriesPerType)};
  }
  if (kind == "style_multi_other") {
    return {build_style_bible_audit(style_bible, single_budget, preflight.captured_style_fields)};
  }
  return {};
}

}  // namespace talmosk::consult_compile
