// The design session store: one `design_sessions` row per session, holding
// the session's state document as JSON text, and the
// `design_session_checkpoints` rows, one per (session, node run), each with
// the document at that point. The large parts of these documents (source
// texts, prompts, bibles, translations) are stored once per session in
// `design_session_documents` and the rows refer to them
// (design_session_documents.hpp); reads answer the whole document, rows of
// the older whole-text form included.
//
// The store treats the document as opaque apart from six keys it copies into
// columns (ids, status, entry surface, active checkpoint). Reads answer the
// parsed document and the two times; a missing row is no error but the null
// form ({"state": null} / {"checkpoint": null}). Times are decimal Unix
// milliseconds from the shared clock. A checkpoint is never updated: a second
// insert for the same (session, node run) keeps the first row.
//
// Every function takes the AppDb lock for its own statements only; the upsert
// and the insert release it before their read-back, so another writer may
// change the row in between. Safe from any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"

namespace talmosk::db {

// {"state", "createdAt", "updatedAt"} of the row with the trimmed id, or
// {"state": null}. "design session id is required" for a blank id;
// "design session state_json is empty" / "Invalid design session state_json: <parser error>"
// for stored text that does not parse.
Result<core::Json> get_design_session_row(AppDb& db, std::string_view session_id);

// Validates the document (sessionId, projectId, threadId required and
// trimmed; status one of the five, else "Invalid design session status: <text>";
// entrySurface one of the four, else "Invalid design session entrySurface: <text>";
// a blank activeCheckpointId stores NULL), writes the row keeping an existing
// `created_at`, and answers the row as get_design_session_row reads it.
Result<core::Json> upsert_design_session_row(AppDb& db, const core::Json& document);

// The upsert without its read-back: validates and writes the row, answers the
// trimmed session id. For writers that already hold what they wrote.
Result<std::string> write_design_session_row(AppDb& db, const core::Json& document);

// True when the row with the trimmed id exists and stores exactly `document`
// (the same compact text), compared where it is stored, without reading the
// stored document back.
Result<bool> design_session_state_is(AppDb& db, std::string_view session_id, const core::Json& document);

// The member `key` (a plain member name) of the stored document, or nothing
// when the row or the member is missing, read without loading the whole
// document. Stored text that does not parse fails as get_design_session_row does.
Result<std::optional<core::Json>> get_design_session_state_member(AppDb& db, std::string_view session_id,
                                                                 std::string_view key);

// {"checkpoint": record or null} for the ids bound as given (not trimmed).
Result<core::Json> get_design_session_checkpoint(AppDb& db, std::string_view session_id,
                                                 std::string_view node_run_id);

// {"checkpoints": [...]} of the trimmed session id, by `created_at` text order.
Result<core::Json> list_design_session_checkpoints(AppDb& db, std::string_view session_id);

// Validates and inserts a checkpoint; a repeated (session, node run) is
// skipped. Answers the stored checkpoint of that pair.
Result<core::Json> insert_design_session_checkpoint(AppDb& db, const core::Json& checkpoint);

// The insert without its read-back: true when the row was inserted, false when
// the (session, node run) pair already had one.
Result<bool> write_design_session_checkpoint(AppDb& db, const core::Json& checkpoint);

// A new checkpoint and its session's row written in one transaction (both or
// neither). `checkpoint` is checked as write_design_session_checkpoint checks
// it (its "state" member is not read: `checkpoint_state` is stored),
// `session` (the session's document) as write_design_session_row checks it.
// Answers whether the checkpoint was inserted (false: the (session, node
// run) pair had one); the session row is written either way.
Result<bool> write_design_session_checkpoint_and_row(AppDb& db, const core::Json& checkpoint,
                                                     const core::Json& checkpoint_state, const core::Json& session);

// The same, with the checkpoint's document asked for only once the session's
// has been read, so that the caller may make it by changing the session's
// document in place: `session` is not read after `checkpoint_state` is called.
Result<bool> write_design_session_checkpoint_and_row(AppDb& db, const core::Json& checkpoint,
                                                     const std::function<const core::Json&()>& checkpoint_state,
                                                     const core::Json& session);

// Removes every checkpoint of the trimmed session id, and the stored parts
// that no row of the session refers to any more: {"deleted": n} (checkpoints).
Result<core::Json> delete_design_session_checkpoints(AppDb& db, std::string_view session_id);

// Succeeds for "editor", "batch", "compare" and "assistant"; otherwise
// "Invalid design session entrySurface: <text>".
Result<void> check_design_session_entry_surface(std::string_view entry_surface);

}  // namespace talmosk::db
