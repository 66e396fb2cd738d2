/*
 * Decides whether an extracted glossary term is kept, kept with a warning, or dropped.
 * classify_extraction_selectivity leaves entries of any other type as Keep. It drops terms whose
 * name contains a generic word from the texts and splits the rest on whether the entry carries
 * lore: a relationship, relationships or a long enough description. annotate_thin_term_row is the
 * step for Warn: it appends the thin-term message to the row's harness warnings and issues.
 */
#include "world_pass/selectivity.hpp"

#include "core/unicode.hpp"
#include "world_bible/world_bible_match.hpp"
#include "world_pass/entry.hpp"
#include "world_pass/harness.hpp"
#include "world_pass/texts.hpp"

namespace talmosk::world_pass {
namespace {

using core::Json;

// Both thresholds count bytes, not characters, so text in a multi-byte script reaches them with
// fewer letters.
constexpr std::size_t kLoreRelationshipBytes = 12;
constexpr std::size_t kLoreDescriptionBytes = 48;

}  // namespace

std::string_view selectivity_decision_name(SelectivityDecision decision) {
  switch (decision) {
    case SelectivityDecision::Keep: return "keep";
    case SelectivityDecision::Warn: return "warn";
    case SelectivityDecision::Drop: return "drop";
  }
  // Reached only for a value outside the three enumerators.
  return "keep";
}

bool is_generic_term_name(std::string_view name) {
  // Matching is by substring of the lower-cased trimmed name, so a generic word inside a longer
  // word still matches.
  const std::string lowered = core::to_lower_full(core::trim_white_space(name));
  if (lowered.empty()) return true;
  for (const std::string& word : world_pass_list("/selectivity/genericTermWords")) {
    if (lowered.find(word) != std::string::npos) return true;
  }
  return false;
}

bool has_world_entry_lore(const Json& entry) {
  if (core::trimmed_string_at(entry, "relationship").size() >= kLoreRelationshipBytes) return true;
  if (core::array_length_at(entry, "relationships") > 0) return true;
  return read_entry_source_description(entry).size() >= kLoreDescriptionBytes;
}

SelectivityDecision classify_extraction_selectivity(const Json& entry) {
  if (core::string_at(entry, "type") != "term") return SelectivityDecision::Keep;
  // A generic name drops the term even when it has lore, since the lore test comes after.
  if (is_generic_term_name(world_bible::read_bible_entry_source_identity(entry))) return SelectivityDecision::Drop;
  return has_world_entry_lore(entry) ? SelectivityDecision::Keep : SelectivityDecision::Warn;
}

void annotate_thin_term_row(Json& row) {
  if (!row.is_object()) return;
  const auto harness = row.find("harness");
  if (harness == row.end() || !harness->is_object()) return;
  const Json* entry = core::find_key(row, "entry");
  const std::string name = entry ? world_bible::read_bible_entry_source_identity(*entry) : std::string();
  const std::string message = world_pass_template(
      "/selectivity/thinTermMessage", {{"name", name}, {"warning", world_pass_text("/selectivity/thinTermWarning")}});
  // Each list is created only when its key is absent; a present member that is not an array is
  // left alone and gets no message.
  if (!harness->contains("warnings")) (*harness)["warnings"] = Json::array();
  if (Json& warnings = (*harness)["warnings"]; warnings.is_array()) warnings.push_back(message);
  if (!harness->contains("issues")) (*harness)["issues"] = Json::array();
  if (Json& issues = (*harness)["issues"]; issues.is_array()) {
    issues.push_back({{"code", "world.extract.obvious_term"}, {"severity", kSeverityWarning}, {"message", message}});
  }
}

}  // namespace talmosk::world_pass
