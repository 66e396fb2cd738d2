/*
 * Implements the design session store over AppDb. Writers validate the document's columns, cut the
 * document into row text and shared parts with split_design_session_document before taking the
 * connection, then write inside run_in_transaction. Readers go through read_stored_document, which
 * parses the stored text and, for kReferencedStateFormat rows, puts the parts back in place of
 * their references. A session write stores its parts before the upsert; a checkpoint write stores
 * them only after its insert has added a row. The equality check and the single-member read run in
 * SQL against the stored text, so the stored document is not loaded.
 */
#include "db/design_sessions.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "core/text_join.hpp"
#include "core/clock.hpp"
#include "core/json_text.hpp"
#include "core/unicode.hpp"
#include "db/design_session_documents.hpp"
#include "db/transaction.hpp"

namespace talmosk::db {
namespace {

using core::Json;

// The statuses read_session_row_fields accepts; a document with no status string is stored as
// "running".
constexpr std::array<std::string_view, 5> kDesignSessionStatuses{"running", "interrupted", "completed", "failed",
                                                                 "cancelled"};
// check_design_session_entry_surface tests against these; a document with no entrySurface string
// is stored as "editor".
constexpr std::array<std::string_view, 4> kDesignSessionSurfaces{"editor", "batch", "compare", "assistant"};

// get_design_session_row reads these by index: 0 the text, 1 and 2 the times, 3 the format.
constexpr std::string_view kSelectSessionSql =
    "SELECT state_json, created_at, updated_at, state_format FROM design_sessions WHERE id = ?1";
// An existing row keeps its `created_at`: the update leaves that column out.
// (Reading it first would walk the stored document's pages for one column.)
constexpr std::string_view kUpsertSessionSql =
    "INSERT INTO design_sessions (id, project_id, thread_id, status, entry_surface, active_checkpoint_id, "
    "state_json, created_at, updated_at, state_format) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8, ?9) "
    "ON CONFLICT(id) DO UPDATE SET project_id = excluded.project_id, thread_id = excluded.thread_id, "
    "status = excluded.status, entry_surface = excluded.entry_surface, "
    "active_checkpoint_id = excluded.active_checkpoint_id, state_json = excluded.state_json, "
    "updated_at = excluded.updated_at, state_format = excluded.state_format";
// One member of the stored document as JSON text, rendered by SQLite from the
// stored text (numbers keep their spelling), so the document itself is never
// loaded. NULL when the row, the member or an object document is missing.
constexpr std::string_view kSelectSessionMemberSql =
    "SELECT state_json -> ?2, state_format FROM design_sessions WHERE id = ?1";
// SQLite's `=` gives 1 or 0, or NULL when state_json is NULL; design_session_state_is takes NULL,
// like a missing row, as not the same.
constexpr std::string_view kSessionStateIsSql = "SELECT state_json = ?2, state_format FROM design_sessions WHERE id = ?1";
// A prefix to which each reader appends its own WHERE. map_checkpoint_row reads by this order: the
// ids at 0 to 4, the text at 5, created_at at 6, the format at 7.
constexpr std::string_view kCheckpointColumns =
    "SELECT id, session_id, thread_id, node_id, node_run_id, state_json, created_at, state_format "
    "FROM design_session_checkpoints ";
// Every checkpoint is written split, so the format is fixed at 1. DO NOTHING leaves a repeated
// (session, node run) unchanged, which execute_checkpoint_insert sees as zero changed rows.
constexpr std::string_view kInsertCheckpointSql =
    "INSERT INTO design_session_checkpoints (id, session_id, thread_id, node_id, node_run_id, state_json, "
    "created_at, state_format) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 1) ON CONFLICT(session_id, node_run_id) DO NOTHING";

// The trimmed text of a string member that is not blank.
std::optional<std::string> nonblank_member(const Json& value, std::string_view key) {
  std::string text = core::trimmed_string_at(value, key);
  if (text.empty()) return std::nullopt;
  return text;
}

// Trims surrounding white space, so " s1 " and "s1" name the same row. A blank id fails before any
// connection is taken.
Result<std::string> required_session_id(std::string_view session_id) {
  const std::string_view id = core::trim_white_space(session_id);
  if (id.empty()) return core::fail("design session id is required");
  return std::string(id);
}

// Blank text fails with its own message before the parser runs, so an empty column is told apart
// from malformed text.
Result<Json> parse_design_session_state_json(const std::string& text) {
  if (core::is_blank(text)) return core::fail("design session state_json is empty");
  auto parsed = core::parse_json(text);
  if (!parsed) return core::fail("Invalid design session state_json: " + parsed.error());
  return std::move(*parsed);
}

// The document of a stored text: parsed, and its references replaced when
// the row's format has them.
Result<Json> read_stored_document(Connection& connection, std::string_view session_id, const std::string& text,
                                  std::int64_t state_format) {
  auto document = parse_design_session_state_json(text);
  if (!document) return core::fail(document.error());
  // Only format 1 rows carry references; format 0 text is already the whole document and is used
  // as parsed.
  if (state_format == kReferencedStateFormat) {
    if (auto resolved = resolve_design_session_references(connection, session_id, *document); !resolved) {
      return core::fail(resolved.error());
    }
  }
  return std::move(*document);
}

// Builds the checkpoint record from a row of kCheckpointColumns: the five id columns under their
// camelCase keys, then the state and createdAt.
Result<Json> map_checkpoint_row(Connection& connection, const Statement& row) {
  static constexpr std::array<std::string_view, 5> kTextKeys{"checkpointId", "sessionId", "threadId", "nodeId",
                                                             "nodeRunId"};
  Json record = Json::object();
  for (std::size_t i = 0; i < kTextKeys.size(); ++i) {
    auto text = row.text(static_cast<int>(i));
    if (!text) return core::fail(text.error());
    record[std::string(kTextKeys[i])] = std::move(*text);
  }
  auto state_text = row.text(5);
  if (!state_text) return core::fail(state_text.error());
  auto format = row.integer(7);
  if (!format) return core::fail(format.error());
  // Parts are looked up under the session id taken from the row itself. That id was stored just
  // above, so the record's own sessionId decides where references resolve.
  auto state = read_stored_document(connection, record["sessionId"].get_ref<const std::string&>(), *state_text, *format);
  if (!state) return core::fail(state.error());
  record["state"] = std::move(*state);
  auto created = row.text(6);
  if (!created) return core::fail(created.error());
  record["createdAt"] = std::move(*created);
  return record;
}

// The columns of a session row besides its document, checked.
struct SessionRowFields {
  std::string session_id;
  std::string project_id;
  std::string thread_id;
  std::string status;
  std::string entry_surface;
  std::optional<std::string> active_checkpoint_id;
};

// Checks the columns a session row copies out of its document. The three ids must be non-blank and
// are kept trimmed. A blank or missing activeCheckpointId gives nullopt, which the upsert binds in
// place of an id.
Result<SessionRowFields> read_session_row_fields(const Json& document) {
  auto session_id = nonblank_member(document, "sessionId");
  if (!session_id) return core::fail("design session sessionId is required");
  auto project_id = nonblank_member(document, "projectId");
  if (!project_id) return core::fail("design session projectId is required");
  auto thread_id = nonblank_member(document, "threadId");
  if (!thread_id) return core::fail("design session threadId is required");
  // The default applies only when string_at gives no string; a status that is present is checked
  // exactly as given.
  std::string status = core::string_at(document, "status").value_or("running");
  if (!core::is_one_of(status, kDesignSessionStatuses)) return core::fail("Invalid design session status: " + status);
  std::string surface = core::string_at(document, "entrySurface").value_or("editor");
  if (auto checked = check_design_session_entry_surface(surface); !checked) return core::fail(checked.error());
  return SessionRowFields{std::move(*session_id), std::move(*project_id),  std::move(*thread_id),
                          std::move(status),      std::move(surface),      nonblank_member(document, "activeCheckpointId")};
}

// Writes the row of a split document and the parts it refers to.
Result<void> execute_session_upsert(Connection& connection, const SessionRowFields& row, const SplitDocument& state,
                                    const std::string& now) {
  // The parts go in before the row, so within the transaction the row never names a hash that is
  // not stored yet. A failure here returns before the upsert runs.
  if (auto stored = store_design_session_parts(connection, row.session_id, state.parts); !stored) return stored;
  auto statement = connection.prepare_cached(kUpsertSessionSql);
  if (!statement) return core::fail(statement.error());
  // ?8 is bound once: on insert it fills both created_at and updated_at, on conflict only
  // updated_at. Every write is format 1, so a format 0 row becomes format 1 the next time it is
  // written.
  auto bound = statement->bind_all(row.session_id, row.project_id, row.thread_id, row.status, row.entry_surface,
                                   row.active_checkpoint_id, BorrowedText{state.text}, now, kReferencedStateFormat);
  if (!bound) return bound;
  if (auto executed = statement->execute(); !executed) return core::fail(executed.error());
  return {};
}

// The columns of a checkpoint row besides its document, checked.
struct CheckpointFields {
  std::string checkpoint_id;
  std::string session_id;
  std::string thread_id;
  std::string node_id;
  std::string node_run_id;
  std::string created_at;
};

// Checks the columns of a checkpoint row. Unlike the other ids, nodeId is read with string_at and
// not nonblank_member, so an empty nodeId is accepted; only one string_at cannot read fails.
Result<CheckpointFields> read_checkpoint_fields(const Json& checkpoint) {
  auto checkpoint_id = nonblank_member(checkpoint, "checkpointId");
  if (!checkpoint_id) return core::fail("design checkpoint checkpointId is required");
  auto session_id = nonblank_member(checkpoint, "sessionId");
  if (!session_id) return core::fail("design checkpoint sessionId is required");
  auto thread_id = nonblank_member(checkpoint, "threadId");
  if (!thread_id) return core::fail("design checkpoint threadId is required");
  auto node_id = core::string_at(checkpoint, "nodeId");
  if (!node_id) return core::fail("design checkpoint nodeId is required");
  auto node_run_id = nonblank_member(checkpoint, "nodeRunId");
  if (!node_run_id) return core::fail("design checkpoint nodeRunId is required");
  auto given_created = core::string_at(checkpoint, "createdAt");
  // An empty or missing createdAt takes the current time. A given value is kept as it is, and
  // list_design_session_checkpoints sorts by that text.
  std::string created_at = given_created && !given_created->empty() ? std::move(*given_created) : core::get_unix_time_ms();
  return CheckpointFields{std::move(*checkpoint_id), std::move(*session_id), std::move(*thread_id),
                          std::move(*node_id),       std::move(*node_run_id), std::move(created_at)};
}

// true when the row was inserted (with the parts it refers to), false when
// its (session, node run) had one (nothing stored).
Result<bool> execute_checkpoint_insert(Connection& connection, const CheckpointFields& row, const SplitDocument& state) {
  auto statement = connection.prepare_cached(kInsertCheckpointSql);
  if (!statement) return core::fail(statement.error());
  auto bound = statement->bind_all(row.checkpoint_id, row.session_id, row.thread_id, row.node_id, row.node_run_id,
                                   BorrowedText{state.text}, row.created_at);
  if (!bound) return core::fail(bound.error());
  auto executed = statement->execute();
  if (!executed) return core::fail(executed.error());
  // Zero changed rows means DO NOTHING fired. The earlier row already refers to its own parts, so
  // this row's parts are not stored.
  if (*executed == 0) return false;
  // Storing after the insert is enough because the caller's transaction makes the row and its
  // parts visible together. If storing fails, the transaction fails and the row goes with it.
  if (auto stored = store_design_session_parts(connection, row.session_id, state.parts); !stored) {
    return core::fail(stored.error());
  }
  return true;
}

}  // namespace

// Compares the exact text, with no trimming or case folding, against the four surfaces.
Result<void> check_design_session_entry_surface(std::string_view entry_surface) {
  if (core::is_one_of(entry_surface, kDesignSessionSurfaces)) return {};
  return core::fail("Invalid design session entrySurface: " + std::string(entry_surface));
}

Result<Json> get_design_session_row(AppDb& db, std::string_view session_id) {
  auto id = required_session_id(session_id);
  if (!id) return core::fail(id.error());
  return db.with_connection([&](Connection& connection) -> Result<Json> {
    auto statement = connection.prepare_cached(kSelectSessionSql);
    if (!statement) return core::fail(statement.error());
    if (auto bound = statement->bind(1, *id); !bound) return core::fail(bound.error());
    auto stepped = statement->step();
    if (!stepped) return core::fail(stepped.error());
    // A missing row is no error: the answer is {"state": null}, with no times.
    if (!*stepped) return Json{{"state", nullptr}};
    auto state_text = statement->text(0);
    if (!state_text) return core::fail(state_text.error());
    auto format = statement->integer(3);
    if (!format) return core::fail(format.error());
    auto state = read_stored_document(connection, *id, *state_text, *format);
    if (!state) return core::fail(state.error());
    auto created = statement->text(1);
    if (!created) return core::fail(created.error());
    auto updated = statement->text(2);
    if (!updated) return core::fail(updated.error());
    return Json{{"state", std::move(*state)}, {"createdAt", std::move(*created)}, {"updatedAt", std::move(*updated)}};
  });
}

// Validation, splitting and the clock read all happen before the lock is taken, so the lock covers
// only the transaction. The returned id is the trimmed one from the document, which
// upsert_design_session_row passes to its read-back.
Result<std::string> write_design_session_row(AppDb& db, const Json& document) {
  auto fields = read_session_row_fields(document);
  if (!fields) return core::fail(fields.error());
  const SplitDocument state = split_design_session_document(document);
  const std::string now = core::get_unix_time_ms();
  auto written = db.with_connection([&](Connection& connection) {
    return run_in_transaction(connection, [&](Connection& held) { return execute_session_upsert(held, *fields, state, now); });
  });
  if (!written) return core::fail(written.error());
  return std::move(fields->session_id);
}

Result<Json> upsert_design_session_row(AppDb& db, const Json& document) {
  auto written = write_design_session_row(db, document);
  if (!written) return core::fail(written.error());
  return get_design_session_row(db, *written);
}

// Compares in SQL, so the stored document is not read back. The document is split the same way a
// write splits it, so for a format 1 row equal documents give equal text.
Result<bool> design_session_state_is(AppDb& db, std::string_view session_id, const Json& document) {
  auto id = required_session_id(session_id);
  if (!id) return core::fail(id.error());
  const SplitDocument state = split_design_session_document(document);
  return db.with_connection([&](Connection& connection) -> Result<bool> {
    auto statement = connection.prepare_cached(kSessionStateIsSql);
    if (!statement) return core::fail(statement.error());
    if (auto bound = statement->bind_all(*id, BorrowedText{state.text}); !bound) return core::fail(bound.error());
    auto stepped = statement->step();
    if (!stepped) return core::fail(stepped.error());
    // No row, or a NULL state_json, answers false and not an error.
    if (!*stepped || statement->is_null(0)) return false;
    auto format = statement->integer(1);
    if (!format) return core::fail(format.error());
    if (*format == kReferencedStateFormat) {
      // The same text with the same references: the parts it names are
      // stored once per hash of their text, so the documents are the same.
      auto same = statement->integer(0);
      if (!same) return core::fail(same.error());
      return *same == 1;
    }
    // A row of the whole text, written before documents were shared.
    std::string whole;
    core::append_compact_json(document, whole);
    auto again = connection.prepare_cached(kSessionStateIsSql);
    if (!again) return core::fail(again.error());
    if (auto bound = again->bind_all(*id, BorrowedText{whole}); !bound) return core::fail(bound.error());
    auto stepped_again = again->step();
    if (!stepped_again) return core::fail(stepped_again.error());
    if (!*stepped_again || again->is_null(0)) return false;
    auto same = again->integer(0);
    if (!same) return core::fail(same.error());
    return *same == 1;
  });
}

Result<std::optional<Json>> get_design_session_state_member(AppDb& db, std::string_view session_id,
                                                            std::string_view key) {
  auto id = required_session_id(session_id);
  if (!id) return core::fail(id.error());
  // The key goes into the JSON path unescaped. For example, key "title" gives "$.title", so only a
  // plain member name addresses one member.
  const std::string path = "$." + std::string(key);
  auto member = db.with_connection([&](Connection& connection) -> Result<std::optional<Json>> {
    auto statement = connection.prepare_cached(kSelectSessionMemberSql);
    if (!statement) return core::fail(statement.error());
    if (auto bound = statement->bind_all(*id, path); !bound) return core::fail(bound.error());
    auto stepped = statement->step();
    if (!stepped) return core::fail(stepped.error());
    // Both a missing row and a missing member, the latter through SQL NULL, answer an empty
    // optional.
    if (!*stepped) return std::optional<Json>();
    auto text = statement->nullable_text(0);
    if (!text) return core::fail(text.error());
    if (!*text) return std::optional<Json>();
    auto format = statement->integer(1);
    if (!format) return core::fail(format.error());
    auto parsed = core::parse_json(**text);
    if (!parsed) return core::fail("Invalid design session state_json: " + parsed.error());
    if (*format == kReferencedStateFormat) {
      // The member is read on its own, and it may be a reference itself, for example a long string
      // stored as {"$doc": ...}. That is why value_may_be_reference is true here.
      if (auto resolved = resolve_design_session_references(connection, *id, *parsed, true); !resolved) {
        return core::fail(resolved.error());
      }
    }
    return std::optional<Json>(std::move(*parsed));
  });
  // Any failure of the SQL read falls back to the full read, not only text SQLite refuses. The
  // full read's result or error is the one answered.
  if (member) return member;
  // Stored text SQLite's reader refuses: the full read decides, with its
  // own error for text that does not parse.
  auto row = get_design_session_row(db, *id);
  if (!row) return core::fail(row.error());
  const Json* state = core::find_key(*row, "state");
  // A missing row gives {"state": null}; a null state has no members, so the answer is empty as
  // for a missing member.
  const Json* value = state ? core::find_key(*state, key) : nullptr;
  return value ? std::optional<Json>(*value) : std::optional<Json>();
}

// The ids are bound as given, with no trimming, while the writers store trimmed ids.
Result<Json> get_design_session_checkpoint(AppDb& db, std::string_view session_id, std::string_view node_run_id) {
  return db.with_connection([&](Connection& connection) -> Result<Json> {
    auto statement =
        connection.prepare_cached(std::string(kCheckpointColumns) + "WHERE session_id = ?1 AND node_run_id = ?2");
    if (!statement) return core::fail(statement.error());
    if (auto bound = statement->bind_all(session_id, node_run_id); !bound) return core::fail(bound.error());
    auto stepped = statement->step();
    if (!stepped) return core::fail(stepped.error());
    if (!*stepped) return Json{{"checkpoint", nullptr}};
    auto record = map_checkpoint_row(connection, *statement);
    if (!record) return core::fail(record.error());
    return Json{{"checkpoint", std::move(*record)}};
  });
}

Result<Json> list_design_session_checkpoints(AppDb& db, std::string_view session_id) {
  auto id = required_session_id(session_id);
  if (!id) return core::fail(id.error());
  return db.with_connection([&](Connection& connection) -> Result<Json> {
    auto statement =
        connection.prepare_cached(std::string(kCheckpointColumns) + "WHERE session_id = ?1 ORDER BY created_at ASC");
    if (!statement) return core::fail(statement.error());
    if (auto bound = statement->bind(1, *id); !bound) return core::fail(bound.error());
    Json checkpoints = Json::array();
    while (true) {
      auto stepped = statement->step();
      if (!stepped) return core::fail(stepped.error());
      if (!*stepped) break;
      auto record = map_checkpoint_row(connection, *statement);
      if (!record) return core::fail(record.error());
      checkpoints.push_back(std::move(*record));
    }
    return Json{{"checkpoints", std::move(checkpoints)}};
  });
}

Result<bool> write_design_session_checkpoint(AppDb& db, const Json& checkpoint) {
  auto fields = read_checkpoint_fields(checkpoint);
  if (!fields) return core::fail(fields.error());
  // Only the presence of "state" is checked; the checkpoint columns were already validated above.
  const Json* state = core::find_key(checkpoint, "state");
  if (!state) return core::fail("design checkpoint state is required");
  const SplitDocument split = split_design_session_document(*state);
  return db.with_connection([&](Connection& connection) {
    return run_in_transaction(connection,
                              [&](Connection& held) { return execute_checkpoint_insert(held, *fields, split); });
  });
}

Result<bool> write_design_session_checkpoint_and_row(AppDb& db, const Json& checkpoint, const Json& checkpoint_state,
                                                     const Json& session) {
  // Wraps the fixed value in a function returning it, so both overloads share one body.
  return write_design_session_checkpoint_and_row(
      db, checkpoint, [&checkpoint_state]() -> const Json& { return checkpoint_state; }, session);
}

Result<bool> write_design_session_checkpoint_and_row(AppDb& db, const Json& checkpoint,
                                                     const std::function<const Json&()>& checkpoint_state,
                                                     const Json& session) {
  auto checkpoint_fields = read_checkpoint_fields(checkpoint);
  if (!checkpoint_fields) return core::fail(checkpoint_fields.error());
  auto session_fields = read_session_row_fields(session);
  if (!session_fields) return core::fail(session_fields.error());
  // The session document is split before checkpoint_state() is called. That order lets a caller
  // build the checkpoint's document by changing the session's in place; swapping these two lines
  // would split the changed document as the session's.
  const SplitDocument session_state = split_design_session_document(session);
  const SplitDocument state = split_design_session_document(checkpoint_state());
  // One timestamp for the session row's updated_at; the checkpoint takes its own createdAt from
  // its fields.
  const std::string now = core::get_unix_time_ms();
  return db.with_connection([&](Connection& connection) {
    // The row first: its old pages, which the update reads, are still in
    // the page cache from the round's load; the new checkpoint would push
    // them out.
    return run_in_transaction(connection, [&](Connection& held) -> Result<bool> {
      if (auto written = execute_session_upsert(held, *session_fields, session_state, now); !written) {
        return core::fail(written.error());
      }
      // A repeated (session, node run) answers false but does not fail the transaction, so the
      // session upsert above still commits.
      return execute_checkpoint_insert(held, *checkpoint_fields, state);
    });
  });
}

Result<Json> insert_design_session_checkpoint(AppDb& db, const Json& checkpoint) {
  auto written = write_design_session_checkpoint(db, checkpoint);
  if (!written) return core::fail(written.error());
  // Reads back with the trimmed ids, the same ids read_checkpoint_fields stored, because
  // get_design_session_checkpoint binds ids untrimmed.
  return get_design_session_checkpoint(db, core::trimmed_string_at(checkpoint, "sessionId"),
                                       core::trimmed_string_at(checkpoint, "nodeRunId"));
}

Result<Json> delete_design_session_checkpoints(AppDb& db, std::string_view session_id) {
  auto id = required_session_id(session_id);
  if (!id) return core::fail(id.error());
  return db.with_connection([&](Connection& connection) -> Result<Json> {
    // The parts that no row refers to any more go with them.
    return run_in_transaction(connection, [&](Connection& held) -> Result<Json> {
      // The count of deleted checkpoint rows, 0 when the session had none, is what the answer
      // reports.
      auto deleted = held.execute("DELETE FROM design_session_checkpoints WHERE session_id = ?1", *id);
      if (!deleted) return core::fail(deleted.error());
      // Runs after the delete, in the same transaction: parts named only by the removed
      // checkpoints go, and parts the session row still names stay.
      if (auto parts = delete_unreferenced_design_session_parts(held, *id); !parts) return core::fail(parts.error());
      return Json{{"deleted", *deleted}};
    });
  });
}

}  // namespace talmosk::db
