/*
 * Stores and reads supervisor runs in supervisor_runs, unique on parent_run_id, and their
 * confirmations in supervisor_pending_confirms. Every function but
 * require_known_supervisor_parent_run works on a Connection the caller passes in; that one takes
 * the AppDb lock itself. A run's scope lives as compact JSON text in scope_json: writes serialize
 * the record's scope or store {}, reads parse it back, and scope_naming_child does the
 * read-and-modify step that record_supervisor_child_outcome and attach_supervisor_child_run follow
 * with an UPDATE. Confirmations move from pending to expired or confirmed through UPDATEs guarded
 * by status.
 */
#include "db/supervisor_runs.hpp"

#include <array>
#include <string>

#include "core/clock.hpp"
#include "core/unicode.hpp"

namespace talmosk::db {

using core::Json;

namespace {

// When string_at yields no value the member reads as empty text, which is what gets stored for
// intent and the confirmation fields.
std::string text_member(const Json& record, std::string_view key) { return core::string_at(record, key).value_or(""); }

// True when the COUNT(*) query `sql` over the bound texts is above zero;
// any failure counts as zero.
template <class... Texts>
bool any_row_counted(Connection& connection, std::string_view sql, const Texts&... texts) {
  auto statement = connection.prepare(sql);
  if (!statement || !statement->bind_all(texts...)) return false;
  auto stepped = statement->step();
  if (!stepped || !*stepped) return false;
  // COUNT(*) yields one integer row, so this read fails only on a driver error, which also counts
  // as false.
  auto count = statement->integer(0);
  return count && *count > 0;
}

// The run record of the current row; a column that cannot be read as text
// fails with the database's text.
Result<Json> read_run_record(const Statement& row) {
  // Positions follow the SELECT column order in list_supervisor_run_rows, index 3 being
  // scope_json, so changing either means changing both.
  static constexpr std::array<std::string_view, 7> kKeys = {"parentRunId", "childGraphKind", "intent", "scope",
                                                             "status",      "createdAt",      "updatedAt"};
  Json record = Json::object();
  for (int index = 0; index < static_cast<int>(kKeys.size()); ++index) {
    auto text = row.text(index);
    if (!text) return core::fail(text.error());
    const std::string key(kKeys[static_cast<std::size_t>(index)]);
    // Only scope is parsed back into JSON; the other columns stay JSON strings. Each read is
    // strict text, so a NULL column fails the whole listing.
    record[key] = key == "scope" ? core::parse_json_or_empty_object(*text) : Json(std::move(*text));
  }
  return record;
}

bool names_project(const Json& record, std::string_view project_id) {
  // read_run_record always sets scope, so at does not miss; a scope that is not an object, lacks
  // projectId or holds a non-string there never matches.
  const Json& scope = record.at("scope");
  const Json* named = scope.is_object() ? core::find_key(scope, "projectId") : nullptr;
  return named != nullptr && named->is_string() && named->get_ref<const std::string&>() == project_id;
}

}  // namespace

Result<Json> list_supervisor_run_rows(Connection& connection, const std::optional<std::string>& project_id,
                                      std::uint32_t limit) {
  // limit is clamped to 1..100: 0 becomes 1, 250 becomes 100, 40 stays 40.
  const std::int64_t clamped = limit == 0 ? 1 : (limit > 100 ? 100 : static_cast<std::int64_t>(limit));
  auto statement = connection.prepare(
      "SELECT parent_run_id, child_graph_kind, intent, scope_json, status, created_at, updated_at "
      "FROM supervisor_runs ORDER BY updated_at DESC LIMIT ?1");
  if (!statement) return core::fail(statement.error());
  if (auto bound = statement->bind(1, clamped); !bound) return core::fail(bound.error());
  // A project id that is absent or blank after trimming lists every run.
  const std::string_view wanted = project_id ? core::trim_white_space(*project_id) : std::string_view();
  Json runs = Json::array();
  for (;;) {
    auto stepped = statement->step();
    if (!stepped) return core::fail(stepped.error());
    if (!*stepped) break;
    auto record = read_run_record(*statement);
    if (!record) return core::fail(record.error());
    // The project filter runs in C++ after LIMIT, so with limit 10 and 3 of the 10 newest runs
    // naming the project the answer holds 3 rows, even if older runs name it too.
    if (!wanted.empty() && !names_project(*record, wanted)) continue;
    runs.push_back(std::move(*record));
  }
  return runs;
}

Result<void> upsert_supervisor_run(Connection& connection, const Json& record) {
  const std::string parent_run_id = core::trimmed_string_at(record, "parentRunId");
  // A blank id is refused before any SQL runs.
  if (parent_run_id.empty()) return core::fail("parentRunId is required.");
  const Json* scope = core::find_key(record, "scope");
  const std::string now = core::get_unix_time_ms();
  // On conflict created_at is left out of the SET list, so an existing run keeps its first
  // creation time while updated_at moves to now; a new row gets now for both. childGraphKind
  // defaults to production, status to dispatched.
  auto changed = connection.execute(
      "INSERT INTO supervisor_runs (parent_run_id, child_graph_kind, intent, scope_json, status, created_at, "
      "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(parent_run_id) DO UPDATE SET "
      "child_graph_kind = excluded.child_graph_kind, intent = excluded.intent, scope_json = excluded.scope_json, "
      "status = excluded.status, updated_at = excluded.updated_at",
      parent_run_id, core::string_at(record, "childGraphKind").value_or("production"), text_member(record, "intent"),
      scope ? core::to_compact_json(*scope) : std::string("{}"),
      core::string_at(record, "status").value_or("dispatched"), now, now);
  if (!changed) return core::fail(changed.error());
  return {};
}

namespace {

// The stored scope text of run `run_id` with `child_run_id` (when not blank)
// put inside it; "Query returned no rows" for an unknown run.
Result<std::string> scope_naming_child(Connection& connection, std::string_view run_id, std::string_view child_run_id) {
  auto read = connection.prepare("SELECT scope_json FROM supervisor_runs WHERE parent_run_id = ?1");
  if (!read) return core::fail(read.error());
  if (auto bound = read->bind(1, run_id); !bound) return core::fail(bound.error());
  auto stepped = read->step();
  if (!stepped) return core::fail(stepped.error());
  // The driver's no-rows text is returned so attach_supervisor_child_run can recognize an unknown
  // run by comparing strings.
  if (!*stepped) return core::fail("Query returned no rows");
  auto scope_text = read->text(0);
  if (!scope_text) return core::fail(scope_text.error());
  std::string written = std::move(*scope_text);
  // With a blank child the stored text goes back unchanged; otherwise childRunId is set or
  // overwritten, and a scope that parses to a non-object is re-serialized without it.
  if (!child_run_id.empty()) {
    Json scope = core::parse_json_or_empty_object(written);
    if (scope.is_object()) scope["childRunId"] = std::string(child_run_id);
    written = core::to_compact_json(scope);
  }
  return written;
}

}  // namespace

Result<void> record_supervisor_child_outcome(Connection& connection, std::string_view parent_run_id,
                                             std::string_view status, const Json& details) {
  const std::string_view run_id = core::trim_white_space(parent_run_id);
  if (run_id.empty()) return core::fail("parentRunId is required.");
  const std::string now = core::get_unix_time_ms();
  // An unknown run fails here with the no-rows text and nothing is written; status is stored as
  // given, untrimmed and unchecked.
  auto written = scope_naming_child(connection, run_id, core::trimmed_string_at(details, "childRunId"));
  if (!written) return core::fail(written.error());
  auto changed = connection.execute(
      "UPDATE supervisor_runs SET status = ?1, scope_json = ?2, updated_at = ?3 WHERE parent_run_id = ?4", status,
      *written, now, run_id);
  if (!changed) return core::fail(changed.error());
  return {};
}

Result<void> attach_supervisor_child_run(Connection& connection, std::string_view parent_run_id,
                                         std::string_view child_run_id) {
  const std::string_view run_id = core::trim_white_space(parent_run_id);
  const std::string_view child = core::trim_white_space(child_run_id);
  // Blank ids and, below, an unknown parent run return success, so attaching fails only on a
  // database error.
  if (run_id.empty() || child.empty()) return {};
  auto written = scope_naming_child(connection, run_id, child);
  if (!written) {
    if (written.error() == "Query returned no rows") return {};
    return core::fail(written.error());
  }
  auto changed = connection.execute("UPDATE supervisor_runs SET scope_json = ?1, updated_at = ?2 WHERE parent_run_id = ?3",
                                    *written, core::get_unix_time_ms(), run_id);
  if (!changed) return core::fail(changed.error());
  return {};
}

Result<void> expire_supervisor_pending_confirms(Connection& connection) {
  // The pending guard leaves confirmed and already expired rows alone, so a repeat call changes
  // only rows that have since become overdue.
  auto changed = connection.execute(
      "UPDATE supervisor_pending_confirms SET status = 'expired' WHERE status = 'pending' AND expires_at < ?1",
      core::get_unix_time_ms());
  if (!changed) return core::fail(changed.error());
  return {};
}

Result<void> insert_supervisor_pending_confirm(Connection& connection, const Json& record) {
  const Json* scope = core::find_key(record, "scope");
  // Text fields are bound as read, untrimmed, with empty text for missing members; only status
  // defaults, to pending. With no ON CONFLICT clause, a uniqueness violation comes back as the
  // database's error.
  auto changed = connection.execute(
      "INSERT INTO supervisor_pending_confirms (confirm_id, parent_run_id, intent, scope_json, scope_hash, "
      "capability, allowed_provider_payload_hash, created_at, expires_at, status) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
      text_member(record, "confirmId"), text_member(record, "parentRunId"), text_member(record, "intent"),
      scope ? core::to_compact_json(*scope) : std::string("{}"), text_member(record, "scopeHash"),
      text_member(record, "capability"), text_member(record, "allowedProviderPayloadHash"),
      text_member(record, "createdAt"), text_member(record, "expiresAt"),
      core::string_at(record, "status").value_or("pending"));
  if (!changed) return core::fail(changed.error());
  return {};
}

Result<void> confirm_supervisor_pending_confirm(Connection& connection, std::string_view confirm_id) {
  const std::string_view trimmed = core::trim_white_space(confirm_id);
  if (trimmed.empty()) return core::fail("confirmId is required.");
  auto changed = connection.execute(
      "UPDATE supervisor_pending_confirms SET status = 'confirmed' WHERE confirm_id = ?1 AND status = 'pending'",
      trimmed);
  if (!changed) return core::fail(changed.error());
  // The status guard makes confirmation one-shot: a second call for the same id changes 0 rows and
  // fails with this text.
  if (*changed == 0) return core::fail("Pending confirmation was not found or already resolved.");
  return {};
}

bool count_confirmed_supervisor_confirms(Connection& connection, std::string_view parent_run_id,
                                         std::string_view scope_hash, std::string_view payload_hash) {
  const std::string_view trimmed_scope = core::trim_white_space(scope_hash);
  const std::string_view trimmed_payload = core::trim_white_space(payload_hash);
  // The hash pair alone is tried first and matches a confirmation of any run; only when a trimmed
  // hash is blank or nothing matches is the run-scoped count tried.
  if (!trimmed_scope.empty() && !trimmed_payload.empty() &&
      any_row_counted(connection,
                      "SELECT COUNT(*) FROM supervisor_pending_confirms WHERE status = 'confirmed' "
                      "AND scope_hash = ?1 AND allowed_provider_payload_hash = ?2",
                      trimmed_scope, trimmed_payload)) {
    return true;
  }
  const std::string_view trimmed_run = core::trim_white_space(parent_run_id);
  // A blank run id ends the check with false.
  if (trimmed_run.empty()) return false;
  return any_row_counted(connection,
                         "SELECT COUNT(*) FROM supervisor_pending_confirms WHERE parent_run_id = ?1 "
                         "AND status = 'confirmed' AND scope_hash = ?2 AND allowed_provider_payload_hash = ?3",
                         trimmed_run, scope_hash, payload_hash);
}

Result<void> require_known_supervisor_parent_run(AppDb& db, bool selects_cloud_provider,
                                                 const std::optional<std::string>& parent_run_id) {
  // A profile that selects no cloud provider needs no parent run.
  if (!selects_cloud_provider) return {};
  if (!parent_run_id || core::is_blank(*parent_run_id)) {
    return core::fail("SEC_SUPERVISOR_PARENT_RUN_REQUIRED: supervisorParentRunId is required for cloud provider profiles.");
  }
  // The lock is taken here and held until return, covering the look-up.
  auto guard = db.lock();
  if (!guard) return core::fail(guard.error());
  // A failed look-up refuses like an unknown id: the start never learns more.
  if (!any_row_counted(guard->connection(), "SELECT COUNT(*) FROM supervisor_runs WHERE parent_run_id = ?1",
                       std::string(core::trim_white_space(*parent_run_id)))) {
    return core::fail("SEC_SUPERVISOR_PARENT_RUN_UNKNOWN: supervisorParentRunId is not registered.");
  }
  return {};
}

}  // namespace talmosk::db
