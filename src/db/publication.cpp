/*
 * Maps the publication tables to JSON records. Each read prepares a cached SELECT filtered by
 * project id and turns the row into a record column by column. Each write binds record fields,
 * with defaults, into an upsert keyed by project, or by project and studio chapter for mappings.
 * The column order in each SELECT constant must match the indexes its row reader uses.
 * replace_publication_chapter_mappings deletes and rewrites inside one transaction and then lists
 * again, and find_novel_chapter_mappings joins that list with the snapshot's fetch time.
 */
#include "db/publication.hpp"

#include <array>
#include <span>
#include <utility>

#include "core/unicode.hpp"
#include "db/transaction.hpp"

namespace talmosk::db {
namespace {

// The column positions fix read_handoff_record's indexes: 0–3 are texts, 4–6 are counts, 7 is the
// errors JSON and 8–11 are texts again.
constexpr std::string_view kSelectHandoff =
    "SELECT import_id, publication_id, novel_id, status, created_chapter_count, updated_chapter_count, "
    "skipped_chapter_count, errors_json, idempotency_key, visibility, handoff_at, last_checked_at "
    "FROM publication_handoffs WHERE project_id = ?1";

// With ON CONFLICT(project_id) each project keeps one hand-off row, and every column is
// overwritten. The placeholders ?1..?13 follow the argument order of the execute call in
// upsert_publication_handoff.
constexpr std::string_view kUpsertHandoff =
    "INSERT INTO publication_handoffs (project_id, import_id, publication_id, novel_id, status, "
    "created_chapter_count, updated_chapter_count, skipped_chapter_count, errors_json, idempotency_key, visibility, "
    "handoff_at, last_checked_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13) "
    "ON CONFLICT(project_id) DO UPDATE SET import_id = excluded.import_id, publication_id = excluded.publication_id, "
    "novel_id = excluded.novel_id, status = excluded.status, created_chapter_count = excluded.created_chapter_count, "
    "updated_chapter_count = excluded.updated_chapter_count, skipped_chapter_count = excluded.skipped_chapter_count, "
    "errors_json = excluded.errors_json, idempotency_key = excluded.idempotency_key, visibility = excluded.visibility, "
    "handoff_at = excluded.handoff_at, last_checked_at = excluded.last_checked_at";

// Columns 0–2 become adminBaseUrl, novelId and fetchedAt, 3 is the novel JSON and 4 the chapters
// JSON. project_id is not selected; the reader takes it from its argument.
constexpr std::string_view kSelectSnapshot =
    "SELECT admin_base_url, novel_id, fetched_at, novel_json, chapters_json FROM publication_target_snapshots "
    "WHERE project_id = ?1";

constexpr std::string_view kUpsertSnapshot =
    "INSERT INTO publication_target_snapshots (project_id, admin_base_url, novel_id, fetched_at, novel_json, "
    "chapters_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(project_id) DO UPDATE SET admin_base_url = "
    "excluded.admin_base_url, novel_id = excluded.novel_id, fetched_at = excluded.fetched_at, novel_json = "
    "excluded.novel_json, chapters_json = excluded.chapters_json";

// The column order must match kKeys in read_mapping_record, which reads all six columns as text
// from index 0.
constexpr std::string_view kSelectMappings =
    "SELECT studio_chapter_id, admin_chapter_id, novel_id, source, confirmed_at, snapshot_fetched_at "
    "FROM publication_chapter_mappings WHERE project_id = ?1 ORDER BY studio_chapter_id ASC";

// Only this novel's rows go. Mappings stored under other novels survive the delete.
constexpr std::string_view kDeleteNovelMappings =
    "DELETE FROM publication_chapter_mappings WHERE project_id = ?1 AND novel_id = ?2";

// The conflict key is the project and studio chapter, not the novel. A chapter already mapped
// under another novel is therefore overwritten and moves to the novel bound here.
constexpr std::string_view kUpsertMapping =
    "INSERT INTO publication_chapter_mappings (project_id, studio_chapter_id, admin_chapter_id, novel_id, source, "
    "confirmed_at, snapshot_fetched_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(project_id, "
    "studio_chapter_id) DO UPDATE SET admin_chapter_id = excluded.admin_chapter_id, novel_id = excluded.novel_id, "
    "source = excluded.source, confirmed_at = excluded.confirmed_at, snapshot_fetched_at = "
    "excluded.snapshot_fetched_at";

// Stored JSON text, or `fallback` when it does not parse.
core::Json parse_stored_publication_json(std::string_view text, core::Json fallback) {
  auto parsed = core::parse_json(text);
  return parsed ? std::move(*parsed) : std::move(fallback);
}

// The text columns of the current row, in order, under the given keys.
Result<void> read_publication_text_columns(const Statement& row, std::span<const std::string_view> keys, int first_column,
                               core::Json& into) {
  // Key i is read from column first_column + i. For example, kTail with first_column 8 fills
  // columns 8–11. The first failed column returns its error, and keys already written stay in
  // `into`.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    auto text = row.text(first_column + static_cast<int>(i));
    if (!text) return core::fail(text.error());
    into[std::string(keys[i])] = std::move(*text);
  }
  return {};
}

Result<core::Json> read_handoff_record(const Statement& row) {
  core::Json record = core::Json::object();
  constexpr std::array<std::string_view, 4> kHead = {"importId", "publicationId", "novelId", "status"};
  if (auto read = read_publication_text_columns(row, kHead, 0, record); !read) return core::fail(read.error());
  constexpr std::array<std::string_view, 3> kCounts = {"createdChapterCount", "updatedChapterCount",
                                                       "skippedChapterCount"};
  for (std::size_t i = 0; i < kCounts.size(); ++i) {
    // The three counts sit at columns 4, 5 and 6, straight after the four head texts.
    auto count = row.integer(4 + static_cast<int>(i));
    if (!count) return core::fail(count.error());
    record[std::string(kCounts[i])] = *count;
  }
  auto errors = row.text(7);
  if (!errors) return core::fail(errors.error());
  // Errors text that does not parse reads as an empty array rather than failing the whole record.
  record["errors"] = parse_stored_publication_json(*errors, core::Json::array());
  constexpr std::array<std::string_view, 4> kTail = {"idempotencyKey", "visibility", "handoffAt", "lastCheckedAt"};
  if (auto read = read_publication_text_columns(row, kTail, 8, record); !read) return core::fail(read.error());
  return record;
}

Result<core::Json> read_mapping_record(const Statement& row) {
  constexpr std::array<std::string_view, 6> kKeys = {"studioChapterId", "adminChapterId", "novelId",
                                                     "source",          "confirmedAt",    "snapshotFetchedAt"};
  core::Json mapping = core::Json::object();
  if (auto read = read_publication_text_columns(row, kKeys, 0, mapping); !read) return core::fail(read.error());
  return mapping;
}

// Prepares `sql` through the cache, binds the project id and reads the first
// row with `read`, or none.
template <class Reader>
Result<std::optional<core::Json>> read_publication_project_row(AppDb& db, std::string_view sql, std::string_view project_id,
                                                   Reader read) {
  // The whole lambda runs while the AppDb lock is held. Only the first row is read, which is
  // enough because each table's queries here are keyed by project.
  return db.with_connection([&](Connection& connection) -> Result<std::optional<core::Json>> {
    auto statement = connection.prepare_cached(sql);
    if (!statement) return core::fail(statement.error());
    if (auto bound = statement->bind(1, project_id); !bound) return core::fail(bound.error());
    auto stepped = statement->step();
    if (!stepped) return core::fail(stepped.error());
    // No row is an empty optional, not an error.
    if (!*stepped) return std::optional<core::Json>();
    auto record = read(*statement);
    if (!record) return core::fail(record.error());
    return std::optional<core::Json>(std::move(*record));
  });
}

std::string publication_string_or(const core::Json& record, std::string_view key, std::string fallback) {
  // Only a string value counts. A number, null or object under the key gives the fallback.
  auto text = core::string_at(record, key);
  return text ? std::move(*text) : std::move(fallback);
}

}  // namespace

Result<std::optional<core::Json>> get_publication_handoff_row(AppDb& db, std::string_view project_id) {
  return read_publication_project_row(db, kSelectHandoff, project_id, read_handoff_record);
}

Result<core::Json> upsert_publication_handoff(AppDb& db, std::string_view project_id, const core::Json& record) {
  auto import_id = core::string_at(record, "importId");
  if (!import_id) return core::fail(std::string(kImportIdRequired));
  // find_key returns any value that is present, null included. An explicit null is therefore
  // stored as its compact text, not as "[]".
  const core::Json* errors = core::find_key(record, "errors");
  // This is computed first so lastCheckedAt can default to it. For example, handoffAt "T1" with no
  // lastCheckedAt stores "T1" in both columns.
  const std::string handoff_at = publication_string_or(record, "handoffAt", "");
  const auto changed = db.with_connection([&](Connection& connection) -> Result<std::int64_t> {
    return connection.execute(kUpsertHandoff, project_id, *import_id, publication_string_or(record, "publicationId", ""),
                              publication_string_or(record, "novelId", ""), publication_string_or(record, "status", "draft"),
                              core::i64_at(record, "createdChapterCount").value_or(0),
                              core::i64_at(record, "updatedChapterCount").value_or(0),
                              core::i64_at(record, "skippedChapterCount").value_or(0),
                              errors ? core::to_compact_json(*errors) : std::string("[]"),
                              publication_string_or(record, "idempotencyKey", ""), publication_string_or(record, "visibility", "draft"),
                              handoff_at, publication_string_or(record, "lastCheckedAt", handoff_at));
  });
  if (!changed) return core::fail(changed.error());
  // The change count is dropped, and the caller's record comes back as given. A missing status is
  // stored as "draft" but stays absent in the returned record.
  return record;
}

Result<std::optional<core::Json>> get_publication_target_snapshot_row(AppDb& db, std::string_view project_id) {
  return read_publication_project_row(db, kSelectSnapshot, project_id, [&](const Statement& row) -> Result<core::Json> {
    // projectId comes from the argument, because the SELECT does not return it.
    core::Json snapshot = {{"projectId", project_id}};
    constexpr std::array<std::string_view, 3> kKeys = {"adminBaseUrl", "novelId", "fetchedAt"};
    if (auto read = read_publication_text_columns(row, kKeys, 0, snapshot); !read) return core::fail(read.error());
    auto novel = row.text(3);
    if (!novel) return core::fail(novel.error());
    auto chapters = row.text(4);
    if (!chapters) return core::fail(chapters.error());
    snapshot["novel"] = parse_stored_publication_json(*novel, core::Json::object());
    snapshot["chapters"] = parse_stored_publication_json(*chapters, core::Json::array());
    return snapshot;
  });
}

Result<core::Json> save_publication_target_snapshot(AppDb& db, std::string_view project_id,
                                                    std::string_view admin_base_url, std::string_view novel_id,
                                                    std::string_view fetched_at, const core::Json& payload) {
  // The same novel and chapters values are stored and returned, so the answer matches the row
  // without reading it back.
  const core::Json novel = core::copy_key_or(payload, "novel", core::Json::object());
  const core::Json chapters = core::copy_key_or(payload, "chapters", core::Json::array());
  const auto changed = db.with_connection([&](Connection& connection) -> Result<std::int64_t> {
    return connection.execute(kUpsertSnapshot, project_id, admin_base_url, novel_id, fetched_at,
                              core::to_compact_json(novel), core::to_compact_json(chapters));
  });
  if (!changed) return core::fail(changed.error());
  return core::Json{{"projectId", project_id}, {"adminBaseUrl", admin_base_url}, {"novelId", novel_id},
                    {"fetchedAt", fetched_at}, {"novel", novel},                 {"chapters", chapters}};
}

Result<core::Json> list_publication_chapter_mappings(AppDb& db, std::string_view project_id) {
  return db.with_connection([&](Connection& connection) -> Result<core::Json> {
    auto statement = connection.prepare_cached(kSelectMappings);
    if (!statement) return core::fail(statement.error());
    if (auto bound = statement->bind(1, project_id); !bound) return core::fail(bound.error());
    core::Json mappings = core::Json::array();
    // Stepping continues until no row is left. A failed step or an unreadable row aborts the whole
    // list instead of shortening it.
    while (true) {
      auto stepped = statement->step();
      if (!stepped) return core::fail(stepped.error());
      if (!*stepped) break;
      auto mapping = read_mapping_record(*statement);
      if (!mapping) return core::fail(mapping.error());
      mappings.push_back(std::move(*mapping));
    }
    return mappings;
  });
}

Result<core::Json> replace_publication_chapter_mappings(AppDb& db, std::string_view project_id,
                                                        std::string_view novel_id,
                                                        std::string_view snapshot_fetched_at,
                                                        const std::vector<core::Json>& mappings,
                                                        std::string_view confirmed_at) {
  // The transaction runs inside with_connection, so the lock is held across the delete and every
  // insert. Returning an error from the inner lambda is what makes run_in_transaction give up the
  // whole batch.
  const auto replaced = db.with_connection([&](Connection& connection) -> Result<void> {
    return run_in_transaction(connection, [&](Connection& in_transaction) -> Result<void> {
      if (auto deleted = in_transaction.execute(kDeleteNovelMappings, project_id, novel_id); !deleted) {
        return core::fail(deleted.error());
      }
      for (const core::Json& input : mappings) {
        const std::string studio_id = core::trimmed_string_at(input, "studioChapterId");
        const std::string admin_id = core::trimmed_string_at(input, "adminChapterId");
        // Inputs with a blank studio or admin id are skipped silently, without failing the batch.
        if (studio_id.empty() || admin_id.empty()) continue;
        // A non-string source becomes "manual", and a string source is trimmed. A source of "  "
        // is therefore stored as an empty string, not as "manual".
        const std::string source = core::trimmed_text(publication_string_or(input, "source", "manual"));
        auto written = in_transaction.execute(kUpsertMapping, project_id, studio_id, admin_id, novel_id, source,
                                              confirmed_at, snapshot_fetched_at);
        if (!written) return core::fail(written.error());
      }
      return {};
    });
  });
  if (!replaced) return core::fail(replaced.error());
  // The list is read in a separate lock acquisition after the transaction, and it covers every
  // novel of the project, not just this one.
  return list_publication_chapter_mappings(db, project_id);
}

Result<std::optional<core::Json>> find_novel_chapter_mappings(AppDb& db, std::string_view project_id,
                                                              const std::optional<std::string>& novel_id) {
  // A missing id and a blank one such as "  " both trim to empty and give none.
  const std::string wanted = novel_id ? core::trimmed_text(*novel_id) : std::string();
  if (wanted.empty()) return std::optional<core::Json>();
  auto mappings = list_publication_chapter_mappings(db, project_id);
  if (!mappings) return core::fail(mappings.error());
  // An empty mapping list returns before the snapshot is read at all.
  if (mappings->empty()) return std::optional<core::Json>();
  auto snapshot = get_publication_target_snapshot_row(db, project_id);
  if (!snapshot) return core::fail(snapshot.error());
  std::optional<std::string> reference;
  // reference stays empty when no snapshot is stored, and then no mapping is ever marked stale.
  if (*snapshot) reference = core::string_at(**snapshot, "fetchedAt");
  core::Json kept = core::Json::array();
  for (const core::Json& mapping : *mappings) {
    const std::string mapped_novel = core::trimmed_string_at(mapping, "novelId");
    // A mapping with a blank novel id is kept for every requested novel. One under a different
    // novel is dropped.
    if (!mapped_novel.empty() && mapped_novel != wanted) continue;
    core::Json copy = mapping;
    // The two optionals are compared as a whole. For example, snapshot fetchedAt "A" against a
    // mapping's "B" marks it stale, as does a mapping with no string snapshotFetchedAt.
    if (reference && core::string_at(mapping, "snapshotFetchedAt") != reference) copy["stale"] = true;
    kept.push_back(std::move(copy));
  }
  // When every mapping is filtered out, the answer is none rather than an empty array.
  if (kept.empty()) return std::optional<core::Json>();
  return std::optional<core::Json>(std::move(kept));
}

}  // namespace talmosk::db
