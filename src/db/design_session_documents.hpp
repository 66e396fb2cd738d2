// The large parts of a design session's stored documents, kept once per
// session: the session row and its checkpoints hold the same source text,
// compiled prompt, World Bible or translation over and over, so each such
// part is stored once in `design_session_documents` (keyed by the session
// and the SHA-256 of its compact text) and the rows hold a reference to it.
//
// A stored document is the compact JSON text of the document in which every
// string, array or object whose text reaches kDocumentPartBytes is replaced,
// innermost first, by {"$doc": "<hash>"}; a long array (more than
// kArrayChunkItems items) by {"$docs": ["<hash>", ...]}, its items stored in
// runs of kArrayChunkItems, so an array that only grows (the trace's
// milestones) shares its earlier runs with the documents before it. An
// object of the document's own that has one member named "$doc" or "$docs"
// is always stored as a part, so a reference is never mistaken for content.
// Rows written before this form (state_format 0) hold the whole text and are
// read as they are.
//
// Pure functions over a connection the caller holds (under its DbLock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/sqlite.hpp"

namespace talmosk::db {

inline constexpr std::size_t kDocumentPartBytes = 2048;
inline constexpr std::size_t kArrayChunkItems = 16;

// The `state_format` column: the whole text, or the text with references.
inline constexpr std::int64_t kInlineStateFormat = 0;
inline constexpr std::int64_t kReferencedStateFormat = 1;

struct DocumentPart {
  std::string hash;
  std::string body;
};

// A document cut into the text a row stores and the parts it refers to
// (each once, in the order first met).
struct SplitDocument {
  std::string text;
  std::vector<DocumentPart> parts;
};

SplitDocument split_design_session_document(const core::Json& document);

// Stores the parts of `session_id` that are not stored yet.
Result<void> store_design_session_parts(Connection& connection, std::string_view session_id,
                                        const std::vector<DocumentPart>& parts);

// Replaces every reference in the parsed text of a kReferencedStateFormat
// row by its part, read back. `value` is a whole document (never a reference
// itself) or, with `value_may_be_reference`, one member read on its own. A
// missing part fails with "design session document part missing: <hash>", a
// part that does not parse with "Invalid design session document part: ".
Result<void> resolve_design_session_references(Connection& connection, std::string_view session_id,
                                               core::Json& value, bool value_may_be_reference = false);

// Deletes the parts of `session_id` that none of its rows (its session row,
// its checkpoints) refers to any more. Answers how many were deleted.
Result<std::int64_t> delete_unreferenced_design_session_parts(Connection& connection, std::string_view session_id);

}  // namespace talmosk::db
