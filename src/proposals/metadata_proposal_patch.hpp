// Metadata proposals: a new value for one editable field of `project.json`
// (description, author, arc, genre, series). The normal form of a patch, its
// application to the metadata document and whether it changes the field.
//
// Pure functions on JSON values: no file, no state; safe from any thread.
// Error messages are the exact texts the user is shown.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::proposals {

// The editable metadata key that `field` (trimmed of Unicode white space)
// names exactly, case-sensitive; none for every other name, the protected
// project.json members (id, name, status, ...) among them.
std::optional<std::string> normalize_metadata_proposal_field(std::string_view field);

// {`field`: the editable key, `suggestedText`: trimmed, never empty,
// `rationale`: trimmed, `evidenceQuote`: as given when a string, else null}.
// Members missing or not strings count as absent. Fails with
// "Metadata proposal field \"<field as given>\" is not supported. Use one of:
// description, author, series, arc, genre." (checked first) or "Metadata
// proposal suggestedText cannot be empty.".
core::Result<core::Json> normalize_metadata_proposal_patch(const core::Json& proposal);

// The document with the patch's field set to its trimmed text and
// `updated_at` set to `changed_at`; a document that is not an object comes
// back unchanged. The normalisation's error is returned unchanged.
core::Result<core::Json> apply_metadata_proposal_patch(const core::Json& metadata, const core::Json& patch,
                                                       std::string_view changed_at);

// Whether promoting would change the field's text: the current value (a
// string, else "") and the suggested text, both trimmed, differ. False when
// the patch names no editable key.
bool metadata_patch_changes_value(const core::Json& current, const core::Json& patch);

}  // namespace talmosk::proposals
