// Which extracted glossary terms a chapter's proposal rows keep: generic
// words are dropped, terms with lore kept, thin ones kept with a warning for
// the reviewer. Only entries of type "term" (exactly) are judged.
//
// Pure functions over JSON; any thread.
#pragma once

#include <string_view>

#include "core/json.hpp"

namespace talmosk::world_pass {

enum class SelectivityDecision { Keep, Warn, Drop };

// "keep", "warn" or "drop".
std::string_view selectivity_decision_name(SelectivityDecision decision);

// A blank name, or one whose lower-case form holds one of the generic words
// of the texts ("server", "email", ...) as a substring: "Observer" is
// generic, "E-Mail Client" is not.
bool is_generic_term_name(std::string_view name);

// A trimmed `relationship` of 12 bytes or more, a non-empty `relationships`
// array, or a trimmed source description of 48 bytes or more.
bool has_world_entry_lore(const core::Json& entry);

// The decision for a row's `entry`.
SelectivityDecision classify_extraction_selectivity(const core::Json& entry);

// Adds "\"<name>\" — <thin-term warning>" to the row's `harness.warnings` and
// as a "world.extract.obvious_term" warning to `harness.issues` (each list
// created when missing); the status and verdict stay as they were. A row
// without an object `harness` is left unchanged.
void annotate_thin_term_row(core::Json& row);

}  // namespace talmosk::world_pass
