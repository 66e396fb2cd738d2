// Previews and promotions of the chat's saved proposals: a Style Bible patch
// into `style-bible.json`, a metadata patch into `project.json`, a World Bible
// entry into `world-bible.json`.
//
// A promotion holds the project document lock of its file from the
// proposal's status read through the file's write and the row's mark, so two
// promotions at once never lose each other's fields and never apply one
// proposal twice. Files are written whole (two-space pretty JSON, keys in
// byte order) with a forced backup, then the project's cached reads are
// dropped. The file is written before the row is marked: a failed mark
// leaves the file written and the row waiting. Any thread that may block.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"
#include "proposals/chat_proposal_loader.hpp"

namespace talmosk::proposals {

// The PromotionPreview of a style proposal against the Style Bible as read:
// `field`, `before`, `proposed`, `after`, `unchanged`, `rationale`, `summary`
// (field and the first 120 code points), `alreadyPromoted`.
core::Result<core::Json> preview_style_proposal_promote(const LoadedChatProposal& loaded,
                                                        const core::Json& style_bible);

// {ok, preview, styleBible (patched, or as read when already promoted),
// proposal}. Reads the row; writes nothing.
core::Result<core::Json> prepare_style_promotion(db::AppDb& db, std::string_view id, const core::Json& style_bible,
                                                 const std::optional<std::string>& reason, std::string_view stamp);

// {ok, preview, proposal}: style-bible.json patched and the row marked.
core::Result<core::Json> promote_style_chat_proposal(db::AppDb& db, std::string_view project_path,
                                                     std::string_view id, const std::optional<std::string>& reason);

core::Result<core::Json> preview_metadata_proposal_promote(const LoadedChatProposal& loaded,
                                                           const core::Json& metadata);

// {ok, preview, metadata (updated, or as read when already promoted),
// proposal}. Reads the row; writes nothing.
core::Result<core::Json> prepare_metadata_promotion(db::AppDb& db, std::string_view id, const core::Json& metadata,
                                                    const std::optional<std::string>& reason, std::string_view stamp);

// {ok, preview, metadata, proposal}: project.json's field and `updated_at`
// set and the row marked.
core::Result<core::Json> promote_metadata_chat_proposal(db::AppDb& db, std::string_view project_path,
                                                        std::string_view id, const std::optional<std::string>& reason);

// The world preview: the payload resolved against the World Bible
// (resolve_world_proposal_entry) as `proposed` and `after`; `before` the
// entry it would replace (the targeted one for a patch, else by identity
// keys, then by id or name); `unchanged` when both read the same as compact
// JSON. Errors: the resolution's.
core::Result<core::Json> preview_world_proposal_promote(const LoadedChatProposal& loaded,
                                                        const core::Json& world_bible);

// {ok, preview, appliedEntry, changeRecordId, proposal}: the resolved entry
// merged with its change record and saved, the row marked, all under the
// World Bible's document lock. Already promoted: the resolved entry, "" as
// the change record id and the payload, nothing written. Errors in order:
// the refusal of a folder without project.json (require_world_bible_project,
// nothing read), the loader's, the read's, the resolution's, the status rule's, the merge's,
// the save's, "Promoted entry missing from updated world bible." (the file
// stays written), the mark's.

core::Result<core::Json> promote_world_chat_proposal(db::AppDb& db, std::string_view project_path,
                                                     std::string_view id, const std::optional<std::string>& reason);

}  // namespace talmosk::proposals
