// Style Bible patches: the rules every user of style proposals shares.
//
// A style proposal asks for one change to one section of `style-bible.json`:
// new text for a text section, new rules for a list section, or new gold
// samples. This module holds the table of sections and the other names that
// may stand for them, the normal form of a patch, applying a patch to a
// document, testing whether a patch would change a document, and reading gold
// samples out of free text.
//
// Pure functions on JSON values: no file, no state; safe from any thread.
// Error messages are the exact texts the user is shown.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::proposals {

// The section key that `name` (trimmed) names: one of the twelve section keys
// itself, or one of the other names accepted for a section ("tone",
// "goldSample", ...). Case-sensitive; none for anything else.
std::optional<std::string> resolve_style_bible_field(std::string_view name);

// The normal form {`field`: section key, `suggestedText`: trimmed, non-empty,
// `rationale`: trimmed, `applyMode`: "replace" only for exactly "replace",
// else "append"}. Members that are missing or not strings count as "". Fails
// with "Style proposal field \"<field as given>\" is not supported.",
// "Style proposal suggestedText cannot be empty." or, for `goldSamples`, the
// error of parse_gold_samples.
core::Result<core::Json> normalize_style_proposal_patch(const core::Json& patch);

// The document with the patch applied (the patch normalised first; its error
// is returned unchanged). A text section is replaced whole; a list section is
// replaced by the patch's rule lines, or has the lines it lacks appended; gold
// samples are merged by label. A `bible` that is not an object gives an object
// holding only the patched section. `bible` is not modified.
core::Result<core::Json> apply_style_patch_to_bible(const core::Json& bible, const core::Json& patch);

// Whether applying `patch` would change the section whose value now is
// `current` (null when the document has no such member). False for a field
// that names no section or a blank `suggestedText`; true for gold-sample text
// that cannot be read. Never fails.
bool style_patch_changes_bible(const core::Json& current, const core::Json& patch);

struct StyleBibleGoldSample {
  std::string label;
  std::string text;
};

// Gold samples read from free text: a JSON object or array of {label, text};
// else two or more top-level brace blocks, each read by this same rule; else
// lines: one line gives the label "From chat" with the whole trimmed text,
// more give the first line as label and the rest as text. Fails with
// "goldSamples object is missing label." or "goldSamples[<i>] is missing label.".
core::Result<std::vector<StyleBibleGoldSample>> parse_gold_samples(std::string_view text);

// Merges samples into the `goldSamples` member of `document` (an object): a
// sample with a blank label or text is skipped; one whose trimmed label is
// already present replaces that element unless its text is the same; a new
// label is appended.
void merge_gold_samples(core::Json& document, const std::vector<StyleBibleGoldSample>& samples);

// The rule lines of a text: lines split at LF (a CR before it dropped), the
// leading run of spaces, "*", "-" and U+2022 removed, trimmed, empty lines
// dropped; order and repeats kept.
std::vector<std::string> split_style_rule_lines(std::string_view text);

}  // namespace talmosk::proposals
