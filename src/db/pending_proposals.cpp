/*
 * Validates proposal JSON into the fifteen columns of a pending_proposals row, writes them with
 * one upsert statement and reads the row back through get_pending_proposal and
 * map_pending_proposal_row. A save runs read_columns (read_identity first), then write_columns
 * under one AppDb lock, then a separate locked read; the retry wrapper repeats that whole save
 * once when the error text carries a transient mark. Promote and both dismissals share stamp,
 * which binds `now` as ?1 and the id as ?2 and reports whether a row changed. The column list, the
 * upsert's parameter order and the row mapper's indexes all follow one column order.
 */
#include "db/pending_proposals.hpp"

#include <array>
#include <optional>
#include <utility>

#include "core/log.hpp"
#include "core/unicode.hpp"

namespace talmosk::db {

// The position of each name is the index map_pending_proposal_row reads: id is 0, tier 3, summary
// 7, payload_json 8, promoted_at 14. Reordering this list without the mapper misreads every row.
const std::string_view kPendingProposalColumns =
    "id, project_id, kind, tier, status, chapter_id, thread_id, summary,\n"
    "    payload_json, legacy_relative_path, pipeline_source, created_at, updated_at, dismissed_at, promoted_at";

namespace {

using core::Json;

// Compared exactly by is_pending_proposal_kind, so "Style" or " style" is not a kind.
constexpr std::array<std::string_view, 4> kKinds = {"style", "world", "metadata", "chapter"};
// The first status is the same text as kPendingHumanPromote, the default a save gets when it has
// no status.
constexpr std::array<std::string_view, 3> kStatuses = {"pending_human_promote", "promoted", "dismissed"};

// Error texts that mean another writer was in the way, so one more attempt
// may succeed.
constexpr std::array<std::string_view, 4> kTransientErrorMarks = {"database is locked", "database is busy",
                                                                  "constraint failed", "unique constraint"};

// On conflict a row already "dismissed" or "promoted" keeps that status, created_at keeps the
// first value, dismissed_at and promoted_at keep any stored time, and legacy_relative_path keeps
// the stored path only when the new one is NULL; the other columns take the new values.
constexpr std::string_view kUpsertSql = R"sql(INSERT INTO pending_proposals (
                id, project_id, kind, tier, status, chapter_id, thread_id, summary, payload_json,
                legacy_relative_path, pipeline_source, created_at, updated_at, dismissed_at, promoted_at
             ) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)
             ON CONFLICT(id) DO UPDATE SET
                project_id = excluded.project_id,
                kind = excluded.kind,
                tier = excluded.tier,
                status = CASE
                    WHEN pending_proposals.status IN ('dismissed', 'promoted')
                        THEN pending_proposals.status
                    ELSE excluded.status
                END,
                chapter_id = excluded.chapter_id,
                thread_id = excluded.thread_id,
                summary = excluded.summary,
                payload_json = excluded.payload_json,
                legacy_relative_path = COALESCE(
                    excluded.legacy_relative_path,
                    pending_proposals.legacy_relative_path
                ),
                pipeline_source = excluded.pipeline_source,
                created_at = pending_proposals.created_at,
                updated_at = excluded.updated_at,
                dismissed_at = COALESCE(
                    pending_proposals.dismissed_at,
                    excluded.dismissed_at
                ),
                promoted_at = COALESCE(
                    pending_proposals.promoted_at,
                    excluded.promoted_at
                ))sql";

// Unconditional: a dismissed row becomes promoted too. One bound time, ?1, fills both promoted_at
// and updated_at.
constexpr std::string_view kPromoteSql = R"sql(UPDATE pending_proposals
             SET status = 'promoted', promoted_at = ?1, updated_at = ?1
             WHERE id = ?2)sql";

constexpr std::string_view kDismissSql = R"sql(UPDATE pending_proposals
             SET status = 'dismissed', dismissed_at = ?1, updated_at = ?1
             WHERE id = ?2)sql";

// The status guard makes the changed-row count zero for a row already promoted or dismissed, which
// stamp turns into false.
constexpr std::string_view kDismissWaitingSql = R"sql(UPDATE pending_proposals
             SET status = 'dismissed', dismissed_at = ?1, updated_at = ?1
             WHERE id = ?2 AND status = 'pending_human_promote')sql";

// The validated columns of one save, in statement order (?1 to ?15).
struct ProposalColumns {
  std::string id;
  std::string project_id;
  std::string kind;
  // Only 1 or 2 once read_identity has succeeded.
  std::int64_t tier = 0;
  std::string status;
  std::optional<std::string> chapter_id;
  std::optional<std::string> thread_id;
  std::string summary;
  // Compact JSON text of the payload; "{}" when the proposal has none.
  std::string payload;
  std::optional<std::string> legacy_relative_path;
  std::optional<std::string> pipeline_source;
  std::string created_at;
  // Falls back to created_at when updatedAt is absent or "".
  std::string updated_at;
  std::optional<std::string> dismissed_at;
  std::optional<std::string> promoted_at;
};

// A string that is not blank, trimmed.
std::optional<std::string> trimmed_text_at(const Json& proposal, std::string_view key) {
  const auto text = core::string_at(proposal, key);
  if (!text) return std::nullopt;
  // A whitespace-only text such as "  " gives nothing; " p1 " gives "p1".
  const std::string_view trimmed = core::trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Unlike trimmed_text_at this keeps white space: " " is accepted and only "" is rejected.
std::optional<std::string> non_empty_text_at(const Json& proposal, std::string_view key) {
  auto text = core::string_at(proposal, key);
  if (!text || text->empty()) return std::nullopt;
  return text;
}

// The order of the checks decides which error a bad proposal reports. Kind is not trimmed, so "
// style" fails as an invalid kind; a tier that as_i64 cannot read counts as missing.
Result<void> read_identity(const Json& proposal, ProposalColumns& columns) {
  auto id = trimmed_text_at(proposal, "id");
  if (!id) return core::fail("pending proposal id is required");
  auto project_id = trimmed_text_at(proposal, "projectId");
  if (!project_id) return core::fail("pending proposal projectId is required");
  auto kind = core::string_at(proposal, "kind");
  if (!kind) return core::fail("pending proposal kind is required");
  if (!is_pending_proposal_kind(*kind)) return core::fail("Invalid pending proposal kind: " + *kind);
  const Json* tier_value = core::find_key(proposal, "tier");
  const auto tier = tier_value ? core::as_i64(*tier_value) : std::nullopt;
  if (!tier) return core::fail("pending proposal tier is required");
  // For example tier 3 fails with "pending proposal tier must be 1 or 2, got 3".
  if (*tier != 1 && *tier != 2) return core::fail("pending proposal tier must be 1 or 2, got " + std::to_string(*tier));
  columns.id = std::move(*id);
  columns.project_id = std::move(*project_id);
  columns.kind = std::move(*kind);
  columns.tier = *tier;
  return {};
}

Result<ProposalColumns> read_columns(const Json& proposal) {
  ProposalColumns columns;
  if (auto identity = read_identity(proposal, columns); !identity) return core::fail(identity.error());
  // The default is applied before validation, so only an explicit status can fail; an explicit ""
  // fails with "Invalid pending proposal status: ".
  columns.status = core::string_at(proposal, "status").value_or(std::string(kPendingHumanPromote));
  if (auto valid = validate_pending_proposal_status(columns.status); !valid) return core::fail(valid.error());
  auto created_at = non_empty_text_at(proposal, "createdAt");
  if (!created_at) return core::fail("pending proposal createdAt is required");
  columns.created_at = std::move(*created_at);
  columns.updated_at = non_empty_text_at(proposal, "updatedAt").value_or(columns.created_at);
  columns.summary = core::string_at(proposal, "summary").value_or("");
  const Json* payload = core::find_key(proposal, "payload");
  columns.payload = core::to_compact_json(payload ? *payload : Json::object());
  columns.chapter_id = core::string_at(proposal, "chapterId");
  columns.thread_id = core::string_at(proposal, "threadId");
  columns.legacy_relative_path = core::string_at(proposal, "legacyRelativePath");
  columns.pipeline_source = core::string_at(proposal, "pipelineSource");
  columns.dismissed_at = core::string_at(proposal, "dismissedAt");
  columns.promoted_at = core::string_at(proposal, "promotedAt");
  return columns;
}

// Prepare, bind and execute run under one lock; prepare_cached lets later saves reuse the prepared
// upsert.
Result<void> write_columns(AppDb& db, const ProposalColumns& c) {
  return db.with_connection([&](Connection& connection) -> Result<void> {
    auto statement = connection.prepare_cached(kUpsertSql);
    if (!statement) return core::fail(statement.error());
    auto bound = statement->bind_all(c.id, c.project_id, c.kind, c.tier, c.status, c.chapter_id, c.thread_id,
                                     c.summary, c.payload, c.legacy_relative_path, c.pipeline_source, c.created_at,
                                     c.updated_at, c.dismissed_at, c.promoted_at);
    if (!bound) return bound;
    if (auto executed = statement->execute(); !executed) return core::fail(executed.error());
    return {};
  });
}

// Case-insensitive through to_lower_full: "Database is LOCKED" and "UNIQUE constraint failed:
// pending_proposals.id" both match.
bool is_transient_save_error(std::string_view error) {
  const std::string lowered = core::to_lower_full(error);
  for (const std::string_view mark : kTransientErrorMarks) {
    if (lowered.find(mark) != std::string::npos) return true;
  }
  return false;
}

// `now` is bound before `id` because both SQL texts use ?1 for the time and ?2 for the id. An
// unknown id changes no rows and gives false, not an error.
Result<bool> stamp(AppDb& db, std::string_view sql, std::string_view id, std::string_view now) {
  return db.with_connection([&](Connection& connection) -> Result<bool> {
    auto changed = connection.execute(sql, now, id);
    if (!changed) return core::fail(changed.error());
    return *changed > 0;
  });
}

}  // namespace

bool is_pending_proposal_kind(std::string_view kind) {
  for (const std::string_view known : kKinds) {
    if (known == kind) return true;
  }
  return false;
}

Result<void> validate_pending_proposal_status(std::string_view status) {
  for (const std::string_view known : kStatuses) {
    if (known == status) return {};
  }
  return core::fail("Invalid pending proposal status: " + std::string(status));
}

// The read-back uses the trimmed id from read_columns and runs under a new lock, so another writer
// can change the row between the write and the read.
Result<Json> upsert_pending_proposal(AppDb& db, const Json& proposal) {
  auto columns = read_columns(proposal);
  if (!columns) return core::fail(columns.error());
  if (auto written = write_columns(db, *columns); !written) return core::fail(written.error());
  return get_pending_proposal(db, columns->id);
}

PendingProposalSave upsert_pending_proposal_with_retry(AppDb& db, const Json& proposal) {
  auto first = upsert_pending_proposal(db, proposal);
  // A success or a non-transient error returns at once with retried false.
  if (first || !is_transient_save_error(first.error())) return {std::move(first), false};
  core::log_line("proposal_persistence: Native chapter proposal save failed transiently; retrying once: " +
                 first.error());
  // retried is true whatever the second attempt gives.
  return {upsert_pending_proposal(db, proposal), true};
}

Json mark_proposal_save_retried(Json record, bool retried) {
  // A record that is not an object, or a false `retried`, passes through untouched.
  if (retried && record.is_object()) record["proposalSaveRetried"] = true;
  return record;
}

Result<Json> get_pending_proposal(AppDb& db, std::string_view id) {
  // The lock and the prepare answer their own text; every later failure is
  // about this row.
  bool reached_row = false;
  // reached_row is set only after the prepare succeeds, so lock and prepare failures come back
  // unwrapped.
  auto record = db.with_connection([&](Connection& connection) -> Result<Json> {
    auto statement = connection.prepare_cached("SELECT " + std::string(kPendingProposalColumns) +
                                               " FROM pending_proposals WHERE id = ?1");
    if (!statement) return core::fail(statement.error());
    reached_row = true;
    if (auto bound = statement->bind(1, id); !bound) return core::fail(bound.error());
    auto stepped = statement->step();
    if (!stepped) return core::fail(stepped.error());
    if (!*stepped) return core::fail(std::string("Query returned no rows"));
    return map_pending_proposal_row(*statement);
  });
  if (!record && reached_row) return core::fail("Proposal not found: " + std::string(id) + " (" + record.error() + ")");
  return record;
}

Result<bool> mark_pending_proposal_promoted(AppDb& db, std::string_view id, std::string_view now) {
  return stamp(db, kPromoteSql, id, now);
}

Result<bool> dismiss_pending_proposal(AppDb& db, std::string_view id, std::string_view now) {
  return stamp(db, kDismissSql, id, now);
}

Result<bool> dismiss_waiting_pending_proposal(AppDb& db, std::string_view id, std::string_view now) {
  return stamp(db, kDismissWaitingSql, id, now);
}

// The payload is parsed before any other column, so a bad payload_json fails the row even when the
// rest is readable.
Result<Json> map_pending_proposal_row(const Statement& row) {
  auto payload_text = row.text(8);
  if (!payload_text) return core::fail(payload_text.error());
  Json payload = Json::object();
  if (!core::is_blank(*payload_text)) {
    auto parsed = core::parse_json(*payload_text);
    if (!parsed) return core::fail("Invalid payload_json: " + parsed.error());
    payload = std::move(*parsed);
  }
  Json record = Json::object();
  constexpr std::array<std::pair<std::string_view, int>, 5> kTexts = {
      {{"id", 0}, {"projectId", 1}, {"kind", 2}, {"status", 4}, {"summary", 7}}};
  for (const auto& [key, column] : kTexts) {
    auto value = row.text(column);
    if (!value) return core::fail(value.error());
    record[std::string(key)] = std::move(*value);
  }
  auto tier = row.integer(3);
  if (!tier) return core::fail(tier.error());
  record["tier"] = *tier;
  constexpr std::array<std::pair<std::string_view, int>, 8> kNullables = {
      {{"chapterId", 5}, {"threadId", 6}, {"legacyRelativePath", 9}, {"pipelineSource", 10},
       {"createdAt", 11}, {"updatedAt", 12}, {"dismissedAt", 13}, {"promotedAt", 14}}};
  for (const auto& [key, column] : kNullables) {
    auto value = row.nullable_text(column);
    if (!value) return core::fail(value.error());
    // A NULL column becomes JSON null, so every key is present in the record.
    record[std::string(key)] = *value ? Json(std::move(**value)) : Json();
  }
  record["payload"] = std::move(payload);
  // Derived, never stored: id "p1" gives "sqlite:pending_proposals:p1". The id key was set from a
  // text column above, so get<std::string> finds a string.
  record["storageRef"] = std::string(kProposalStorageRefPrefix) + record["id"].get<std::string>();
  return record;
}

}  // namespace talmosk::db
