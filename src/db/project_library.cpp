/*
 * Keeps the project library in project_library_entries: rows read into JSON objects through a
 * column table, caller objects stored by an upsert whose gaps are filled from the project folder,
 * health updated alone, and every row a project owns purged. Reads map the thirteen selected
 * columns by index through kEntryColumns, so kSelectEntry and that table must keep the same order.
 * A store builds the whole row, disk reads included, before it takes the lock, then runs one
 * statement. A purge holds one lock over the existence check and a transaction of eight deletes.
 */
#include "db/project_library.hpp"

#include <array>
#include <string>

#include "core/unicode.hpp"
#include "db/project_manifest.hpp"
#include "db/transaction.hpp"

namespace talmosk::db {
namespace {

using core::Json;

// ---- reading rows ----

// The thirteen columns, in the same order as kEntryColumns below.
constexpr std::string_view kSelectEntry =
    "SELECT project_id, display_name, path, pinned, archived, missing_path, last_opened_at, last_modified_at, "
    "health_json, provider_readiness_json, project_type, series, imprint FROM project_library_entries";

// Chooses how read_column turns one column into JSON and whether a failed read ends the row.
enum class EntryColumnKind {
  Text,          // required text
  Flag,          // required integer, true when not 0
  NullableText,  // text or NULL
  JsonText,      // required text, parsed; {} when not exactly one JSON value
  TextOrDefault, // text; `fallback` when the column holds another type
};

struct EntryColumn {
  std::string_view key;
  EntryColumnKind kind;
  // Read only for TextOrDefault.
  std::string_view fallback = {};
};

// An entry's position is its column index in kSelectEntry: health is column 8, projectType 10. A
// projectType that is not text reads as "translation", series and imprint as "".
constexpr std::array<EntryColumn, 13> kEntryColumns = {{
    {"projectId", EntryColumnKind::Text},
    {"displayName", EntryColumnKind::Text},
    {"path", EntryColumnKind::Text},
    {"pinned", EntryColumnKind::Flag},
    {"archived", EntryColumnKind::Flag},
    {"missingPath", EntryColumnKind::Flag},
    {"lastOpenedAt", EntryColumnKind::NullableText},
    {"lastModifiedAt", EntryColumnKind::NullableText},
    {"health", EntryColumnKind::JsonText},
    {"providerReadiness", EntryColumnKind::JsonText},
    {"projectType", EntryColumnKind::TextOrDefault, "translation"},
    {"series", EntryColumnKind::TextOrDefault, ""},
    {"imprint", EntryColumnKind::TextOrDefault, ""},
}};

// Text and JsonText share one text read, and its failure ends the row; TextOrDefault swallows the
// failure and answers the fallback instead. A Flag holding 2 reads as true, 0 as false.
Result<Json> read_column(const Statement& row, int index, const EntryColumn& column) {
  switch (column.kind) {
    case EntryColumnKind::Text:
    case EntryColumnKind::JsonText: {
      auto text = row.text(index);
      if (!text) return core::fail(text.error());
      if (column.kind == EntryColumnKind::Text) return Json(std::move(*text));
      return core::parse_json_or_empty_object(*text);
    }
    case EntryColumnKind::Flag: {
      auto flag = row.integer(index);
      if (!flag) return core::fail(flag.error());
      return Json(*flag != 0);
    }
    case EntryColumnKind::NullableText: {
      auto text = row.nullable_text(index);
      if (!text) return core::fail(text.error());
      return *text ? Json(std::move(**text)) : Json(nullptr);
    }
    case EntryColumnKind::TextOrDefault: {
      auto text = row.text(index);
      return Json(text ? std::move(*text) : std::string(column.fallback));
    }
  }
  // Reached only with a kind outside the five enumerators.
  return core::fail("unknown column kind");
}

// The entry object of the current row, or the first column-read error.
Result<Json> map_entry_row(const Statement& row) {
  // The first failing column fails the whole entry; no partial object is answered.
  Json entry = Json::object();
  for (std::size_t index = 0; index < kEntryColumns.size(); ++index) {
    const EntryColumn& column = kEntryColumns[index];
    auto value = read_column(row, static_cast<int>(index), column);
    if (!value) return core::fail(value.error());
    entry[std::string(column.key)] = std::move(*value);
  }
  return entry;
}

// ---- storing ----

// Everything the upsert binds, derived from the caller's object and the disk.
struct EntryRow {
  std::string project_id;
  std::string display_name;
  std::string path;
  bool pinned = false;
  bool archived = false;
  // Always derived from the disk, never taken from the caller's object.
  bool missing_path = false;
  std::optional<std::string> last_opened_at;
  std::optional<std::string> last_modified_at;
  std::string health_json;
  std::string provider_readiness_json;
  std::string project_type;
  std::string series;
  std::string imprint;
};

std::string json_text_or_empty_object(const Json& entry, std::string_view key) {
  const Json* value = core::find_key(entry, key);
  return value ? core::to_compact_json(*value) : std::string("{}");
}

// The row to store: validation first (no disk access on bad input), then the
// reads of project.json.
Result<EntryRow> build_entry_row(const Json& entry) {
  // projectId is checked before path, so an object missing both reports kProjectIdRequired;
  // displayName is optional.
  auto project_id = core::string_at(entry, "projectId");
  if (!project_id) return core::fail(std::string(kProjectIdRequired));
  auto display_name = core::string_at(entry, "displayName");
  auto path = core::string_at(entry, "path");
  if (!path) return core::fail(std::string(kPathRequired));

  EntryRow row;
  // Must run before project_id is moved: an entry without displayName stores its project id as the
  // name.
  row.display_name = display_name ? std::move(*display_name) : *project_id;
  row.project_id = std::move(*project_id);
  row.path = std::move(*path);
  row.pinned = core::bool_at(entry, "pinned").value_or(false);
  row.archived = core::bool_at(entry, "archived").value_or(false);
  // The one disk check made for every store, whatever the caller sent.
  row.missing_path = !has_project_manifest(row.path);
  row.last_opened_at = core::string_at(entry, "lastOpenedAt");
  row.last_modified_at = core::string_at(entry, "lastModifiedAt");
  row.health_json = json_text_or_empty_object(entry, "health");
  row.provider_readiness_json = json_text_or_empty_object(entry, "providerReadiness");

  auto project_type = core::string_at(entry, "projectType");
  // A given type goes through normalize_project_type; only a missing one is backfilled from the
  // project path.
  row.project_type = project_type ? normalize_project_type(&*project_type) : backfill_project_type(row.path);

  row.series = core::trimmed_string_at(entry, "series");
  row.imprint = core::trimmed_string_at(entry, "imprint");
  // One backfill read covers both fields, and only the blank ones take its values: series "A" with
  // a blank imprint keeps "A" and takes the found imprint.
  if (row.series.empty() || row.imprint.empty()) {
    SeriesImprint found = backfill_series_imprint(row.path);
    if (row.series.empty()) row.series = std::move(found.series);
    if (row.imprint.empty()) row.imprint = std::move(found.imprint);
  }
  return row;
}

// A NULL time keeps the stored one: the front end sends times only when they
// change, and a store must not forget when a project was last opened.
constexpr std::string_view kUpsertEntry =
    "INSERT INTO project_library_entries (project_id, display_name, path, pinned, archived, missing_path, "
    "last_opened_at, last_modified_at, health_json, provider_readiness_json, project_type, series, imprint) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13) "
    "ON CONFLICT(project_id) DO UPDATE SET display_name = excluded.display_name, path = excluded.path, "
    "pinned = excluded.pinned, archived = excluded.archived, missing_path = excluded.missing_path, "
    "last_opened_at = COALESCE(excluded.last_opened_at, project_library_entries.last_opened_at), "
    "last_modified_at = COALESCE(excluded.last_modified_at, project_library_entries.last_modified_at), "
    "health_json = excluded.health_json, provider_readiness_json = excluded.provider_readiness_json, "
    "project_type = excluded.project_type, series = excluded.series, imprint = excluded.imprint";

// The arguments bind to ?1 through ?13 in the order the SQL lists its columns.
Result<void> upsert_entry(Connection& connection, const EntryRow& row) {
  auto written = connection.execute(kUpsertEntry, row.project_id, row.display_name, row.path, row.pinned,
                                    row.archived, row.missing_path, row.last_opened_at, row.last_modified_at,
                                    row.health_json, row.provider_readiness_json, row.project_type, row.series,
                                    row.imprint);
  if (!written) return core::fail(written.error());
  return {};
}

// ---- purging ----

// Messages go first: they are found through the threads deleted next.
constexpr std::array<std::string_view, 8> kPurgeDeletes = {
    "DELETE FROM chat_messages WHERE thread_id IN (SELECT id FROM chat_threads WHERE project_id = ?1)",
    "DELETE FROM chat_threads WHERE project_id = ?1",
    "DELETE FROM queue_jobs WHERE project_id = ?1",
    "DELETE FROM review_issues WHERE project_id = ?1",
    "DELETE FROM run_traces WHERE project_id = ?1",
    "DELETE FROM world_extraction_proposals WHERE project_id = ?1",
    "DELETE FROM publication_handoffs WHERE project_id = ?1",
    "DELETE FROM project_library_entries WHERE project_id = ?1",
};

// True when a row with this id exists; the step's own error passes through.
Result<bool> is_in_library(Connection& connection, std::string_view project_id) {
  auto statement = connection.prepare("SELECT 1 FROM project_library_entries WHERE project_id = ?1");
  if (!statement) return core::fail(statement.error());
  if (auto bound = statement->bind(1, project_id); !bound) return core::fail(bound.error());
  return statement->step();
}

// The first failing delete ends the loop with its text and the later deletes do not run.
Result<void> run_purge_transaction(Connection& connection, std::string_view project_id) {
  return run_in_transaction(connection, [&](Connection& open) -> Result<void> {
    for (const std::string_view sql : kPurgeDeletes) {
      if (auto deleted = open.execute(sql, project_id); !deleted) return core::fail(std::move(deleted.error()));
    }
    return {};
  });
}

}  // namespace

// An id with no row answers an empty optional, not an error; a row that cannot be mapped is an
// error here, unlike in query_project_library.
Result<std::optional<Json>> get_project_library_entry(AppDb& db, std::string_view project_id) {
  return db.with_connection([&](Connection& connection) -> Result<std::optional<Json>> {
    auto statement = connection.prepare(std::string(kSelectEntry) + " WHERE project_id = ?1");
    if (!statement) return core::fail(statement.error());
    if (auto bound = statement->bind(1, project_id); !bound) return core::fail(bound.error());
    auto stepped = statement->step();
    if (!stepped) return core::fail(stepped.error());
    if (!*stepped) return std::optional<Json>();
    auto entry = map_entry_row(*statement);
    if (!entry) return core::fail(entry.error());
    return std::optional<Json>(std::move(*entry));
  });
}

Result<std::vector<Json>> query_project_library(AppDb& db) {
  return db.with_connection([&](Connection& connection) -> Result<std::vector<Json>> {
    auto statement =
        connection.prepare(std::string(kSelectEntry) + " ORDER BY pinned DESC, last_opened_at DESC, display_name ASC");
    if (!statement) return core::fail(statement.error());
    std::vector<Json> entries;
    for (;;) {
      // A failed step is reported rather than passed off as a shorter list:
      // a library that silently comes back empty reads as lost projects.
      auto stepped = statement->step();
      if (!stepped) return core::fail(stepped.error());
      if (!*stepped) break;
      // One damaged row must not hide the rest of the library.
      if (auto entry = map_entry_row(*statement)) entries.push_back(std::move(*entry));
    }
    return entries;
  });
}

// The caller's object is answered with the four derived fields overwritten; the displayName
// fallback is stored but not added to the answer.
Result<Json> store_project_library_entry(AppDb& db, Json entry) {
  auto row = build_entry_row(entry);
  if (!row) return core::fail(row.error());
  // The lock covers only the upsert; the disk reads in build_entry_row happen before it.
  auto stored = db.with_connection([&](Connection& connection) { return upsert_entry(connection, *row); });
  if (!stored) return core::fail(stored.error());
  entry["projectType"] = row->project_type;
  entry["missingPath"] = row->missing_path;
  entry["series"] = row->series;
  entry["imprint"] = row->imprint;
  return entry;
}

// There is no existence check: an unknown project id updates no row and still succeeds.
Result<void> store_project_health(AppDb& db, std::string_view project_id, const Json& health) {
  const std::string health_json = core::to_compact_json(health);
  return db.with_connection([&](Connection& connection) -> Result<void> {
    auto updated =
        connection.execute("UPDATE project_library_entries SET health_json = ?1 WHERE project_id = ?2", health_json,
                           project_id);
    if (!updated) return core::fail(updated.error());
    return {};
  });
}

Result<void> purge_project_rows(AppDb& db, std::string_view project_id) {
  // The lock spans the existence check and the commit, so no other database
  // work can slip in between the eight deletes.
  return db.with_connection([&](Connection& connection) -> Result<void> {
    auto known = is_in_library(connection, project_id);
    if (!known) return core::fail(known.error());
    // A project not in the library fails with kProjectNotInLibrary before any delete runs.
    if (!*known) return core::fail(std::string(kProjectNotInLibrary));
    return run_purge_transaction(connection, project_id);
  });
}

}  // namespace talmosk::db
