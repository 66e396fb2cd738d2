/*
 * Builds gold-sample warehouse files for tests. The schema text creates the meta table with its
 * 'schema' row plus the records and genres tables, generate_gold_fixture_records makes numbered
 * records, and write_gold_sample_warehouse creates the file, runs the schema, then inserts every
 * record and its genre rows inside one transaction. Each database step is checked with a gtest
 * assertion, so a failure returns early and fails the current test.
 */
#include "support/gold_sample_warehouse.hpp"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "db/sqlite.hpp"

namespace talmosk::testing {

namespace {

constexpr const char* kFixtureSchema = R"sql(
CREATE TABLE warehouse_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
INSERT INTO warehouse_meta (key, value) VALUES ('schema', '1');
CREATE TABLE gold_sample_records (
  id TEXT PRIMARY KEY, pair_id TEXT NOT NULL, kind TEXT NOT NULL, label TEXT NOT NULL, text TEXT NOT NULL,
  source_text TEXT, ref_id TEXT NOT NULL, row_ref TEXT NOT NULL, license_note TEXT NOT NULL DEFAULT '',
  editorial_status TEXT NOT NULL DEFAULT 'candidate', quality_score INTEGER NOT NULL DEFAULT 5,
  created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE gold_sample_genres (
  record_id TEXT NOT NULL REFERENCES gold_sample_records(id) ON DELETE CASCADE, genre_id TEXT NOT NULL,
  PRIMARY KEY (record_id, genre_id));
)sql";

// Padded to four digits so ids and times sort as text in generation order: 7 gives "0007" and 12
// gives "0012"; past 9999 the width grows and that order no longer holds.
std::string fixture_number(std::size_t n) {
  char text[16];
  std::snprintf(text, sizeof text, "%04zu", n);
  return text;
}

}  // namespace

GoldFixtureRecord gold_fixture_record(std::string id, std::string text,
                                      const std::function<void(GoldFixtureRecord&)>& adjust) {
  GoldFixtureRecord record;
  record.id = std::move(id);
  record.text = std::move(text);
  // adjust runs last, so it can override the id, the text or any default.
  if (adjust) adjust(record);
  return record;
}

std::vector<GoldFixtureRecord> generate_gold_fixture_records(std::size_t count, const std::string& pair_id,
                                                             const std::string& prefix) {
  std::vector<GoldFixtureRecord> records;
  records.reserve(count);
  for (std::size_t n = 0; n < count; ++n) {
    GoldFixtureRecord record;
    record.id = prefix + "-" + fixture_number(n);
    record.pair_id = pair_id;
    // Records 0, 3, 6 and so on get "romance"; the rest get no genre rows.
    if (n % 3 == 0) record.genre_ids = {"romance"};
    record.label = "Sample " + fixture_number(n);
    record.text = "The river kept its secret number " + fixture_number(n) + ".";
    record.ref_id = "ref-" + fixture_number(n);
    record.row_ref = "row-" + fixture_number(n);
    // n = 0 gives 9, n = 8 gives 1, and n = 9 starts again at 9.
    record.quality_score = 9 - static_cast<std::int64_t>(n % 9);
    record.updated_at = "2026-01-01T00:00:00." + fixture_number(n) + "Z";
    records.push_back(std::move(record));
  }
  return records;
}

void write_gold_sample_warehouse(const std::filesystem::path& path, const std::vector<GoldFixtureRecord>& records,
                                 const std::optional<std::string>& schema_value) {
  std::filesystem::create_directories(path.parent_path());
  auto connection = db::Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(connection) << connection.error();
  // The schema runs on every call and creates its tables, so `path` must not already hold a
  // warehouse.
  ASSERT_TRUE(connection->execute_batch(kFixtureSchema));
  // All inserts share one transaction; an assertion failure returns before COMMIT, so that call's
  // rows are not committed by it.
  ASSERT_TRUE(connection->execute_batch("BEGIN"));
  if (schema_value) {
    ASSERT_TRUE(connection->execute("UPDATE warehouse_meta SET value = ?1 WHERE key = 'schema'", *schema_value));
  }
  for (const GoldFixtureRecord& record : records) {
    auto inserted = connection->execute(
        "INSERT INTO gold_sample_records (id, pair_id, kind, label, text, source_text, ref_id, row_ref, license_note, "
        "editorial_status, quality_score, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
        "?11, ?12, ?13)",
        record.id, record.pair_id, record.kind, record.label, record.text, record.source_text, record.ref_id,
        record.row_ref, record.license_note, record.editorial_status, record.quality_score, record.created_at,
        record.updated_at);
    ASSERT_TRUE(inserted) << inserted.error();
    // Genre rows come after their record because they reference its id.
    for (const std::string& genre : record.genre_ids) {
      auto tagged = connection->execute("INSERT INTO gold_sample_genres (record_id, genre_id) VALUES (?1, ?2)",
                                        record.id, genre);
      ASSERT_TRUE(tagged) << tagged.error();
    }
  }
  ASSERT_TRUE(connection->execute_batch("COMMIT"));
}

}  // namespace talmosk::testing
