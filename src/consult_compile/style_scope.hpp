// Style Bible sections as a user names them, and the style proposal scope of
// a turn.
//
// The ten section keys, their labels and their alias patterns are the section
// table of the chat harness (style_sections.json); the alias patterns are
// compiled once, in detection order, and shared. The scope and recall
// patterns are named patterns of the compiler's table. Pure functions, safe
// from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace talmosk::consult_compile {

enum class StyleProposalScope { Single, MultiOther, MultiAll };

// "single", "multi_other", "multi_all" (exact) give their scope; any other
// text none.
std::optional<StyleProposalScope> parse_style_proposal_scope(std::string_view text);

// The scope a turn carries in advance: the hints' `styleProposalScope` when it
// is one of the three texts, else the classification of `message`.
std::optional<StyleProposalScope> hinted_or_classified_scope(const core::Json* hints, std::string_view message);

// The section key the stripped message names by its alias, tried in
// detection order (dialogue rules first, genre last); none when no alias
// matches.
std::optional<std::string> detect_style_section_key(std::string_view message);

// The ten keys in canonical order, each with its label.
struct StyleSectionLabel {
  std::string key;
  std::string label;
};
const std::vector<StyleSectionLabel>& style_section_catalogue();

// The stripped message tested by the eight multi_all patterns, the two
// multi_other patterns, then the section detector (single).
std::optional<StyleProposalScope> classify_style_proposal_scope(std::string_view message);

// The Style Bible fields earlier assistant turns of the thread proposed,
// from their `harness.proposalCapture.style` items and from the first
// "[Captured proposals this turn: ...]" trailer of their content; distinct,
// in ascending byte order.
std::vector<std::string> recall_captured_style_fields(const core::Json& history);

// The trimmed, non-empty text `field`s of captured style proposals, in order.
std::vector<std::string> collect_style_proposal_fields(const core::Json& proposals);

}  // namespace talmosk::consult_compile
