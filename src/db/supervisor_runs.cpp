#include "db/supervisor_runs.hpp"

#include <string>

#include "core/unicode.hpp"

namespace talmosk::db {

using core::Json;

namespace {

std::string text_member(const Json& record, std::string_view key) { return core::string_at(record, key).value_or(""); }

// True when the COUNT(*) query `sql` over the bound texts is above zero;
// any failure counts as zero.
template <class... Texts>
bool any_row_counted(Connection& connection, std::string_view sql, const Texts&... texts) {
  auto statement = connection.prepare(sql);
  if (!statement || !statement->bind_all(texts...)) return false;
  auto stepped = statement->step();
  if (!stepped || !*stepped) return false;
  auto count = statement->integer(0);
  return count && *count > 0;
}

}  // namespace

Result<void> insert_supervisor_pending_confirm(Connection& connection, const Json& record) {
  const Json* scope = core::find_key(record, "scope");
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
  if (*changed == 0) return core::fail("Pending confirmation was not found or already resolved.");
  return {};
}

bool count_confirmed_supervisor_confirms(Connection& connection, std::string_view parent_run_id,
                                         std::string_view scope_hash, std::string_view payload_hash) {
  const std::string_view trimmed_scope = core::trim_white_space(scope_hash);
  const std::string_view trimmed_payload = core::trim_white_space(payload_hash);
  if (!trimmed_scope.empty() && !trimmed_payload.empty() &&
      any_row_counted(connection,
                      "SELECT COUNT(*) FROM supervisor_pending_confirms WHERE status = 'confirmed' "
                      "AND scope_hash = ?1 AND allowed_provider_payload_hash = ?2",
                      trimmed_scope, trimmed_payload)) {
    return true;
  }
  const std::string_view trimmed_run = core::trim_white_space(parent_run_id);
  if (trimmed_run.empty()) return false;
  return any_row_counted(connection,
                         "SELECT COUNT(*) FROM supervisor_pending_confirms WHERE parent_run_id = ?1 "
                         "AND status = 'confirmed' AND scope_hash = ?2 AND allowed_provider_payload_hash = ?3",
                         trimmed_run, scope_hash, payload_hash);
}

Result<void> require_known_supervisor_parent_run(AppDb& db, bool selects_cloud_provider,
                                                 const std::optional<std::string>& parent_run_id) {
  if (!selects_cloud_provider) return {};
  if (!parent_run_id || core::is_blank(*parent_run_id)) {
    return core::fail("SEC_SUPERVISOR_PARENT_RUN_REQUIRED: supervisorParentRunId is required for cloud provider profiles.");
  }
  auto guard = db.lock();
  if (!guard) return core::fail(guard.error());
  auto statement = guard->connection().prepare("SELECT 1 FROM supervisor_runs WHERE parent_run_id = ?1 LIMIT 1");
  if (!statement) return core::fail(statement.error());
  if (auto bound = statement->bind_all(*parent_run_id); !bound) return core::fail(bound.error());
  auto stepped = statement->step();
  if (!stepped) return core::fail(stepped.error());
  if (!*stepped) return core::fail("SEC_SUPERVISOR_PARENT_RUN_UNKNOWN: supervisorParentRunId is not registered.");
  return {};
}

}  // namespace talmosk::db
