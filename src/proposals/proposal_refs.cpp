/*
 * Validates and normalises proposal references, and reads stored chapter proposals. Before any
 * check, a reference has its backslashes turned to slashes and is trimmed, so
 * parse_proposal_storage_ref and resolve_proposal_locator see the same text.
 * resolve_proposal_locator validates first and only then strips the sqlite prefix.
 * read_chapter_proposal_payload fetches the row from the pending-proposal store. It checks both
 * the stored kind and the payload's own fields before returning a copy of the payload.
 */
#include "proposals/proposal_refs.hpp"

#include <algorithm>

#include "core/derived_ids.hpp"
#include "core/unicode.hpp"
#include "db/pending_proposals.hpp"

namespace talmosk::proposals {
namespace {

// Backslashes become slashes before trimming, e.g. " a\b " becomes "a/b".
std::string normalized_reference(std::string_view reference) {
  std::string slashed(reference);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  return std::string(core::trim_white_space(slashed));
}

// A missing key counts as blank as well as whitespace-only text.
bool is_blank_text_at(const core::Json& object, std::string_view key) {
  const auto text = core::string_at(object, key);
  return !text || core::is_blank(*text);
}

}  // namespace

core::Result<void> parse_proposal_uuid(std::string_view value) {
  if (!core::is_proposal_id_form(value)) return core::fail("Proposal id must be a UUID.");
  return {};
}

// A prefixed reference has only its tail checked as a UUID. An unprefixed one must be exactly 36
// bytes with no slash before the UUID check, e.g. "proposals/x.json" is refused with the
// storageRef message.
core::Result<void> parse_proposal_storage_ref(std::string_view reference) {
  const std::string text = normalized_reference(reference);
  if (text.empty()) return core::fail("Proposal ref is required.");
  if (text.starts_with(kProposalRefPrefix)) return parse_proposal_uuid(std::string_view(text).substr(kProposalRefPrefix.size()));
  if (text.find('/') != std::string::npos || text.size() != 36) {
    return core::fail("Proposal storageRef must be sqlite:pending_proposals:{id} or a proposal UUID.");
  }
  return parse_proposal_uuid(text);
}

// Returns the id with its letter case kept, because nothing here lowercases it.
core::Result<std::string> resolve_proposal_locator(std::string_view reference) {
  if (auto checked = parse_proposal_storage_ref(reference); !checked) return core::fail(checked.error());
  std::string text = normalized_reference(reference);
  if (text.starts_with(kProposalRefPrefix)) text.erase(0, kProposalRefPrefix.size());
  return text;
}

// Any other status, or a missing one, passes.
core::Result<void> ensure_proposal_unresolved(const core::Json& proposal) {
  const auto status = core::string_at(proposal, "status");
  if (status == "dismissed") return core::fail("Proposal was already dismissed.");
  if (status == "promoted") return core::fail("Proposal was already promoted.");
  return {};
}

core::Result<ChapterProposalRead> read_chapter_proposal_payload(db::AppDb& db, std::string_view id) {
  auto stored = db::get_pending_proposal(db, id);
  if (!stored) return core::fail(stored.error());
  // Both the stored row's kind and the payload's own kind must be "chapter".
  if (core::string_at(*stored, "kind") != "chapter") return core::fail("Proposal is not a chapter proposal.");
  const core::Json* payload = core::find_key(*stored, "payload");
  if (!payload) return core::fail("Chapter proposal payload is missing.");
  // This is a copy, so the status written below changes only the returned payload and not the
  // stored row.
  core::Json copy = *payload;
  if (core::string_at(copy, "kind") != "chapter" || is_blank_text_at(copy, "chapterId") ||
      is_blank_text_at(copy, "suggestedText") || is_blank_text_at(copy, "sourceHash")) {
    return core::fail("Invalid chapter proposal file.");
  }
  const auto status = core::string_at(*stored, "status");
  // Only a promoted or dismissed row status overrides the payload's. For a pending row, the
  // payload's own status field is left as it was.
  if ((status == "promoted" || status == "dismissed") && copy.is_object()) copy["status"] = *status;
  return ChapterProposalRead{std::string(kProposalRefPrefix) + std::string(id),
                             core::string_at(*stored, "legacyRelativePath"), std::move(copy)};
}

// Non-array input gives an empty list. Elements without the key, or with a value as_i64 rejects,
// are skipped, and order and duplicates are kept.
std::vector<std::int64_t> collect_paragraph_indexes(const core::Json& elements) {
  std::vector<std::int64_t> indexes;
  if (!elements.is_array()) return indexes;
  for (const core::Json& element : elements) {
    const core::Json* index = core::find_key(element, "paragraphIndex");
    if (!index) continue;
    if (auto value = core::as_i64(*index)) indexes.push_back(*value);
  }
  return indexes;
}

// Paths are taken by value so each can be rewritten before insertion. The set merges paths that
// match after normalising, e.g. a\b and a/b become one entry. Unlike references, these paths are
// not trimmed.
void extend_normalized_path_set(std::set<std::string>& set, const std::vector<std::string>& paths) {
  for (std::string path : paths) {
    std::replace(path.begin(), path.end(), '\\', '/');
    set.insert(std::move(path));
  }
}

}  // namespace talmosk::proposals
