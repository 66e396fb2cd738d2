#include "db/gold_sample_store.hpp"

#include <map>
#include <system_error>

#include "core/decimal_text.hpp"
#include "core/env.hpp"
#include "core/files.hpp"
#include "core/unicode.hpp"
#include "platform/known_folders.hpp"

namespace talmosk::db {

using core::Json;

namespace {

constexpr std::string_view kGoldManifestName = "warehouse.json";
constexpr std::string_view kGoldDefaultStoreName = "gold-samples.db";
constexpr int kGoldBusyWaitMs = 5000;

// Read-write without the create flag: the warehouse is never created, not
// even when the file disappears between the existence check and the open.
constexpr int kGoldOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

constexpr std::string_view kGoldSchemaScript = R"sql(
CREATE TABLE IF NOT EXISTS warehouse_meta (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
INSERT OR IGNORE INTO warehouse_meta (key, value) VALUES ('schema', '1');
CREATE TABLE IF NOT EXISTS gold_sample_records (
  id TEXT PRIMARY KEY,
  pair_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  label TEXT NOT NULL,
  text TEXT NOT NULL,
  source_text TEXT,
  ref_id TEXT NOT NULL,
  row_ref TEXT NOT NULL,
  license_note TEXT NOT NULL DEFAULT '',
  editorial_status TEXT NOT NULL DEFAULT 'candidate',
  quality_score INTEGER NOT NULL DEFAULT 5,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS gold_sample_genres (
  record_id TEXT NOT NULL REFERENCES gold_sample_records(id) ON DELETE CASCADE,
  genre_id TEXT NOT NULL,
  PRIMARY KEY (record_id, genre_id)
);
CREATE INDEX IF NOT EXISTS idx_gsr_pair_status ON gold_sample_records(pair_id, editorial_status);
CREATE INDEX IF NOT EXISTS idx_gsr_kind ON gold_sample_records(kind);
CREATE INDEX IF NOT EXISTS idx_gsr_quality ON gold_sample_records(quality_score DESC);
CREATE INDEX IF NOT EXISTS idx_gsg_genre ON gold_sample_genres(genre_id);
)sql";

constexpr std::string_view kGoldRecordColumns =
    "SELECT id, pair_id, kind, label, text, source_text, ref_id, row_ref, license_note, editorial_status, "
    "quality_score, created_at, updated_at FROM gold_sample_records";

bool gold_path_exists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

// The warehouse folder's manifest, parsed; none when the folder has none.
core::Result<std::optional<Json>> read_gold_manifest(const std::filesystem::path& folder) {
  const std::filesystem::path manifest = folder / kGoldManifestName;
  if (!gold_path_exists(manifest)) return std::optional<Json>();
  auto text = core::read_utf8_file(manifest);
  if (!text) return core::fail(text.error());
  auto document = core::parse_json(*text);
  if (!document) return core::fail(document.error());
  return std::optional<Json>(std::move(*document));
}

// The database file named by the warehouse folder's manifest.
core::Result<std::filesystem::path> gold_store_in_folder(const std::filesystem::path& folder) {
  auto manifest = read_gold_manifest(folder);
  if (!manifest) return core::fail(manifest.error());
  if (*manifest) {
    if (auto store = core::string_at(**manifest, "store")) return folder / *store;
  }
  return folder / kGoldDefaultStoreName;
}

// A record's genre list read separately; ascending.
core::Result<std::vector<std::string>> read_gold_record_genres(Connection& connection, std::string_view id) {
  auto statement = connection.prepare("SELECT genre_id FROM gold_sample_genres WHERE record_id = ?1 ORDER BY genre_id");
  if (!statement) return core::fail(statement.error());
  if (auto bound = statement->bind(1, id); !bound) return core::fail(bound.error());
  std::vector<std::string> genres;
  while (true) {
    auto row = statement->step();
    if (!row) return core::fail(row.error());
    if (!*row) break;
    auto genre = statement->text(0);
    if (!genre) return core::fail(genre.error());
    genres.push_back(std::move(*genre));
  }
  return genres;
}


}  // namespace

Json gold_sample_heading_json(const GoldSampleRecord& record) {
  return Json{{"id", record.id},
              {"pairId", record.pair_id},
              {"genreIds", record.genre_ids},
              {"kind", record.kind},
              {"label", record.label},
              {"refId", record.ref_id},
              {"qualityScore", record.quality_score}};
}

Json gold_sample_record_json(const GoldSampleRecord& record) {
  Json json = gold_sample_heading_json(record);
  json["text"] = record.text;
  json["sourceText"] = core::text_or_null(record.source_text);
  json["rowRef"] = record.row_ref;
  json["licenseNote"] = record.license_note;
  json["editorialStatus"] = record.editorial_status;
  json["createdAt"] = record.created_at;
  json["updatedAt"] = record.updated_at;
  return json;
}

std::optional<std::string> gold_sample_env_value(std::string_view name) {
  const auto value = core::read_env_text(std::string(name).c_str());
  if (!value) return std::nullopt;
  const std::string_view trimmed = core::trim_white_space(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

core::Result<std::filesystem::path> resolve_gold_sample_db_path() {
  if (auto path = gold_sample_env_value(kGoldSampleDbPathEnv)) return std::filesystem::path(*path);
  if (auto folder = gold_sample_env_value(kGoldSampleWarehouseDirEnv)) return gold_store_in_folder(*folder);
  const std::filesystem::path base = platform::local_app_data_dir().value_or(std::filesystem::path("."));
  return base / "TalMoskStudio" / kGoldDefaultStoreName;
}

core::Result<Connection> open_gold_sample_connection(const std::filesystem::path& path) {
  auto connection = Connection::open(path, kGoldOpenFlags);
  if (!connection) return core::fail(connection.error());
  sqlite3_busy_timeout(connection->raw(), kGoldBusyWaitMs);
  return connection;
}

core::Result<GoldSampleStore> open_gold_sample_store() {
  auto path = resolve_gold_sample_db_path();
  if (!path) return core::fail(path.error());
  if (!gold_path_exists(*path)) return core::fail("Gold sample warehouse database not found at " + path->string());

  auto connection = open_gold_sample_connection(*path);
  if (!connection) return core::fail(connection.error());

  // Only blankness is tested: the key itself is never kept, shown or logged.
  // Encrypted warehouses are not supported, so a key refuses every open.
  if (gold_sample_env_value(kGoldSampleDbKeyEnv)) return core::fail(std::string(kGoldSampleKeyRefusal));

  if (auto pragma = connection->execute_batch("PRAGMA foreign_keys = ON;"); !pragma) return core::fail(pragma.error());
  if (auto schema = connection->execute_batch(kGoldSchemaScript); !schema) return core::fail(schema.error());
  return GoldSampleStore{std::move(*path), std::move(*connection)};
}

core::Result<GoldSampleRecord> read_gold_sample_row(const Statement& row) {
  GoldSampleRecord record;
  std::string* const texts[] = {&record.id, &record.pair_id, &record.kind, &record.label, &record.text};
  for (int column = 0; column < 5; ++column) {
    auto value = row.text(column);
    if (!value) return core::fail(value.error());
    *texts[column] = std::move(*value);
  }
  auto source_text = row.nullable_text(5);
  if (!source_text) return core::fail(source_text.error());
  record.source_text = std::move(*source_text);
  std::string* const provenance[] = {&record.ref_id, &record.row_ref, &record.license_note, &record.editorial_status};
  for (int column = 6; column < 10; ++column) {
    auto value = row.text(column);
    if (!value) return core::fail(value.error());
    *provenance[column - 6] = std::move(*value);
  }
  auto quality = row.integer(10);
  if (!quality) return core::fail(quality.error());
  record.quality_score = *quality;
  auto created = row.text(11);
  if (!created) return core::fail(created.error());
  record.created_at = std::move(*created);
  auto updated = row.text(12);
  if (!updated) return core::fail(updated.error());
  record.updated_at = std::move(*updated);
  return record;
}

core::Result<std::optional<GoldSampleRecord>> get_gold_sample_record(GoldSampleStore& store, std::string_view id) {
  auto statement = store.connection.prepare(std::string(kGoldRecordColumns) + " WHERE id = ?1");
  if (!statement) return core::fail(statement.error());
  if (auto bound = statement->bind(1, id); !bound) return core::fail(bound.error());
  auto row = statement->step();
  if (!row) return core::fail(row.error());
  if (!*row) return std::optional<GoldSampleRecord>();
  auto record = read_gold_sample_row(*statement);
  if (!record) return core::fail(record.error());
  auto genres = read_gold_record_genres(store.connection, id);
  if (!genres) return core::fail(genres.error());
  record->genre_ids = std::move(*genres);
  if (record->editorial_status != "curated") return std::optional<GoldSampleRecord>();
  return std::optional<GoldSampleRecord>(std::move(*record));
}

core::Result<std::vector<GoldSampleRecord>> list_curated_gold_samples(GoldSampleStore& store,
                                                                      std::optional<std::string_view> pair_id) {
  std::string sql = std::string(kGoldRecordColumns) + " WHERE editorial_status = 'curated'";
  if (pair_id) sql += " AND pair_id = ?1";
  auto statement = store.connection.prepare(sql);
  if (!statement) return core::fail(statement.error());
  if (pair_id) {
    if (auto bound = statement->bind(1, *pair_id); !bound) return core::fail(bound.error());
  }
  std::vector<GoldSampleRecord> records;
  while (true) {
    auto row = statement->step();
    if (!row) return core::fail(row.error());
    if (!*row) break;
    auto record = read_gold_sample_row(*statement);
    if (!record) return core::fail(record.error());
    records.push_back(std::move(*record));
  }
  if (records.empty()) return records;

  auto genres = store.connection.prepare("SELECT record_id, genre_id FROM gold_sample_genres ORDER BY record_id, genre_id");
  if (!genres) return core::fail(genres.error());
  std::map<std::string, std::vector<std::string>, std::less<>> by_record;
  while (true) {
    auto row = genres->step();
    if (!row) return core::fail(row.error());
    if (!*row) break;
    auto record_id = genres->text(0);
    if (!record_id) return core::fail(record_id.error());
    auto genre_id = genres->text(1);
    if (!genre_id) return core::fail(genre_id.error());
    by_record[std::move(*record_id)].push_back(std::move(*genre_id));
  }
  for (GoldSampleRecord& record : records) {
    if (auto found = by_record.find(record.id); found != by_record.end()) record.genre_ids = found->second;
  }
  return records;
}

std::optional<std::string> read_warehouse_manifest_version(const std::optional<std::filesystem::path>& folder) {
  if (!folder) return std::nullopt;
  auto manifest = read_gold_manifest(*folder);
  if (!manifest || !*manifest) return std::nullopt;
  return core::string_at(**manifest, "version");
}

std::int64_t read_gold_sample_schema_version(GoldSampleStore& store) {
  auto statement = store.connection.prepare("SELECT value FROM warehouse_meta WHERE key = 'schema'");
  if (!statement) return 1;
  auto row = statement->step();
  if (!row || !*row) return 1;
  auto value = statement->text(0);
  if (!value) return 1;
  return core::parse_signed_decimal(*value).value_or(1);
}

}  // namespace talmosk::db
