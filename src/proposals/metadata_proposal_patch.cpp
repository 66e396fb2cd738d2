/*
 * Turns a metadata proposal into a fixed four-member patch, applies that patch to the project
 * metadata document and tells whether it would change the field. All three entry points go through
 * normalize_metadata_proposal_field, so one five-key allow-list guards normalising, applying and
 * the change test. Applying runs the full normalisation again on the patch it is given.
 */
#include "proposals/metadata_proposal_patch.hpp"

#include <array>

#include "core/unicode.hpp"

namespace talmosk::proposals {
namespace {

// The allow-list names are matched against. The refusal text below keeps its own order, so
// reordering this table does not change what the user reads.
constexpr std::array<std::string_view, 5> kEditableMetadataKeys{"description", "author", "arc", "genre", "series"};

// The order the refusal lists the keys in.
constexpr std::string_view kEditableMetadataKeyList = "description, author, series, arc, genre";

}  // namespace

std::optional<std::string> normalize_metadata_proposal_field(std::string_view field) {
  // Only surrounding white space is forgiven: " author " matches, but "Author" does not, because
  // the comparison is exact.
  const std::string_view trimmed = core::trim_white_space(field);
  for (std::string_view key : kEditableMetadataKeys) {
    // Returns the table's own key, not the caller's text, so the result never carries trimmed-off
    // spaces.
    if (key == trimmed) return std::string(key);
  }
  return std::nullopt;
}

core::Result<core::Json> normalize_metadata_proposal_patch(const core::Json& proposal) {
  // A missing or non-string field becomes "", which matches no key, so it is refused with empty
  // quotes in the message.
  const std::string field = core::string_at(proposal, "field").value_or("");
  const std::optional<std::string> key = normalize_metadata_proposal_field(field);
  if (!key) {
    return core::fail("Metadata proposal field \"" + field + "\" is not supported. Use one of: " +
                      std::string(kEditableMetadataKeyList) + ".");
  }
  // Trimmed before the emptiness test, so a text made only of spaces is refused as empty.
  std::string suggested = core::trimmed_text(core::string_at(proposal, "suggestedText").value_or(""));
  if (suggested.empty()) return core::fail("Metadata proposal suggestedText cannot be empty.");
  return core::Json{{"field", *key},
                    {"suggestedText", std::move(suggested)},
                    {"rationale", core::trimmed_text(core::string_at(proposal, "rationale").value_or(""))},
                    {"evidenceQuote", core::text_or_null(core::string_at(proposal, "evidenceQuote"))}};
}

core::Result<core::Json> apply_metadata_proposal_patch(const core::Json& metadata, const core::Json& patch,
                                                       std::string_view changed_at) {
  auto normal = normalize_metadata_proposal_patch(patch);
  if (!normal) return core::fail(normal.error());
  core::Json updated = metadata;
  if (!updated.is_object()) return updated;
  // Taken from the normalised patch, so the trimmed text is stored; every other member of the
  // metadata stays as it was.
  updated[(*normal)["field"].get<std::string>()] = (*normal)["suggestedText"];
  updated["updated_at"] = std::string(changed_at);
  return updated;
}

bool metadata_patch_changes_value(const core::Json& current, const core::Json& patch) {
  if (!normalize_metadata_proposal_field(core::string_at(patch, "field").value_or(""))) return false;
  // A current value that is not a string (null, a number) compares as "", so any non-blank
  // suggestion counts as a change.
  const std::string_view now = current.is_string() ? current.get_ref<const std::string&>() : std::string_view();
  const std::string suggested = core::string_at(patch, "suggestedText").value_or("");
  return core::trim_white_space(now) != core::trim_white_space(suggested);
}

}  // namespace talmosk::proposals
