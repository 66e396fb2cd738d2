/*
 * Checks that opening the app database applies every migration once, in order, and records each
 * with the clock's time. Helpers read rows as '|'-joined text under the database lock and reopen
 * the file from its path. Tests delete rows of schema_migrations and reopen, so the removed
 * migrations run again on the existing tables, to check backfills, idempotence and retry after a
 * failed batch. The clock is installed before the database opens when applied_at times or expiries
 * are asserted.
 */
#include "db/migrations.hpp"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "core/clock.hpp"
#include "db/app_db.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::db {
namespace migrations_test {

using talmosk::testing::TempDir;
using talmosk::testing::write_file;

// Every row of a query, its columns joined with '|'.
std::vector<std::string> rows_of(AppDb& db, std::string_view sql) {
  std::vector<std::string> rows;
  // The lock is held for the whole statement, so no other user of the AppDb runs between steps.
  auto lock = db.lock();
  auto statement = lock->connection().prepare(sql);
  EXPECT_TRUE(statement) << statement.error();
  // step returns a result whose value is true while a row is ready.
  while (*statement->step()) {
    std::string row;
    for (int column = 0; column < sqlite3_column_count(statement->raw()); ++column) {
      if (column) row += '|';
      auto text = statement->nullable_text(column);
      // When nullable_text gives no value the column is read as an integer; a text column holding
      // NULL prints as "NULL".
      row += text ? text->value_or("NULL") : std::to_string(*statement->integer(column));
    }
    rows.push_back(row);
  }
  return rows;
}

void run_sql(AppDb& db, std::string_view sql) {
  auto lock = db.lock();
  auto done = lock->connection().execute_batch(sql);
  ASSERT_TRUE(done) << done.error();
}

// Returns nullptr on failure after the failed expectation is recorded, so callers must not
// continue past a failed open.
std::unique_ptr<AppDb> reopen(const std::filesystem::path& path) {
  auto db = open_app_db_at(path);
  EXPECT_TRUE(db) << db.error();
  return db ? std::move(*db) : nullptr;
}

// The 21 tables a fully migrated database holds, beside SQLite's own.
const std::set<std::string> kTables = {
    "schema_migrations", "project_library_entries", "run_traces", "queue_jobs", "review_issues", "chat_threads",
    "chat_messages", "world_extraction_proposals", "publication_handoffs", "app_settings", "local_user_profiles",
    "publication_target_snapshots", "publication_chapter_mappings", "dev_telemetry_outbox", "pending_proposals",
    "design_sessions", "design_session_checkpoints", "design_session_documents", "design_anchors", "supervisor_runs",
    "supervisor_pending_confirms",
};

const std::set<std::string> kIndexes = {
    "queue_jobs_idempotency", "review_issues_project", "chat_threads_project", "chat_messages_thread",
    "world_extraction_proposals_project", "publication_handoffs_status", "publication_chapter_mappings_novel",
    "dev_telemetry_outbox_status_created", "pending_proposals_project_status_updated",
    "pending_proposals_project_kind_status", "pending_proposals_project_chapter_status",
    "design_sessions_project_status_updated", "design_sessions_thread_id",
    "design_session_checkpoints_session_created", "design_session_checkpoints_thread_id",
    "design_anchors_project_chapter_status", "design_anchors_project_updated", "supervisor_runs_status_updated",
    "supervisor_pending_confirms_parent_status",
};

// Names starting with sqlite_ are left out, so SQLite's automatic indexes and internal tables do
// not count.
std::set<std::string> names_of(AppDb& db, std::string_view type) {
  const auto rows = rows_of(db, "SELECT name FROM sqlite_master WHERE type = '" + std::string(type) +
                                    "' AND name NOT LIKE 'sqlite_%'");
  return {rows.begin(), rows.end()};
}

TEST(Migrations, FreshDatabaseGetsTheWholeSchemaInOneRun) {
  core::ManualClock clock(core::SystemTime(std::chrono::milliseconds(1'700'000'000'000)));
  core::ScopedClock scoped(clock);
  auto test_db = talmosk::testing::open_test_db();
  AppDb& db = **test_db;

  EXPECT_EQ(names_of(db, "table"), kTables);
  EXPECT_EQ(names_of(db, "index"), kIndexes);
  const auto ids = rows_of(db, "SELECT id || '@' || applied_at FROM schema_migrations ORDER BY id");
  ASSERT_EQ(ids.size(), 21u);
  for (std::size_t index = 0; index < ids.size(); ++index) {
    // Migration ids sort in the same order as app_db_migration_ids lists them, and all were
    // stamped with one clock reading.
    EXPECT_EQ(ids[index], std::string(app_db_migration_ids()[index]) + "@1700000000000");
  }
  EXPECT_EQ(rows_of(db, "SELECT name FROM pragma_table_info('chat_threads') WHERE name = 'context_cart_json'").size(),
            1u);
  EXPECT_EQ(rows_of(db, "SELECT name FROM pragma_index_info('queue_jobs_idempotency')"),
            (std::vector<std::string>{"project_id", "chapter_id", "task", "input_hash", "prompt_version",
                                      "policy_version", "harness_profile_id", "model_behavior_profile_id"}));
  // Columns come back in table order, so those added by later migrations follow the original ones.
  EXPECT_EQ(rows_of(db, "SELECT group_concat(name, ',') FROM pragma_table_info('run_traces')"),
            (std::vector<std::string>{"run_id,project_id,chapter_id,task,provider_id,model_id,status,prompt_version,"
                                      "harness_version,policy_version,metadata_json,created_at,updated_at,"
                                      "otel_trace_id,harness_profile_id,model_behavior_profile_id,"
                                      "effective_profile_hash,locale_pair_id"}));
}

TEST(Migrations, ReopeningChangesNothing) {
  auto test_db = talmosk::testing::open_test_db();
  const auto before = rows_of(**test_db, "SELECT * FROM schema_migrations ORDER BY id");
  const auto schema = rows_of(**test_db, "SELECT sql FROM sqlite_master ORDER BY name");
  // Resetting the db closes the connection, so the reopen below runs the migration step against
  // the file.
  test_db->db.reset();
  // A clock 60 years later would show up in applied_at if any migration ran again.
  core::ManualClock later(core::SystemTime(std::chrono::hours(24 * 365 * 60)));
  core::ScopedClock scoped(later);
  auto db = reopen(test_db->db_path());
  EXPECT_EQ(rows_of(*db, "SELECT * FROM schema_migrations ORDER BY id"), before);
  EXPECT_EQ(rows_of(*db, "SELECT sql FROM sqlite_master ORDER BY name"), schema);
}

TEST(Migrations, LaterMigrationsRunOnAnOlderDatabaseAndKeepEarlierTimes) {
  core::ManualClock clock(core::SystemTime(std::chrono::milliseconds(1000)));
  core::ScopedClock scoped(clock);
  auto test_db = talmosk::testing::open_test_db();
  // Ids compare as strings, so this removes the last eight records, 0014 to 0021, which run again
  // at 2000 ms.
  run_sql(**test_db, "DELETE FROM schema_migrations WHERE id >= '0014'");
  test_db->db.reset();

  clock.set(core::SystemTime(std::chrono::milliseconds(2000)));
  auto db = reopen(test_db->db_path());
  const auto times = rows_of(*db, "SELECT substr(id, 1, 4) || '@' || applied_at FROM schema_migrations ORDER BY id");
  ASSERT_EQ(times.size(), 21u);
  EXPECT_EQ(times[0], "0001@1000");
  EXPECT_EQ(times[12], "0013@1000");
  EXPECT_EQ(times[13], "0014@2000");  // its columns already existed: the failures were ignored
  EXPECT_EQ(times[19], "0020@2000");
  EXPECT_EQ(times[20], "0021@2000");
}

TEST(Migrations, LibraryBackfillsReadEachProjectManifest) {
  TempDir projects;
  struct Project {
    const char* id;
    std::optional<std::string> manifest;
    const char* type;
    const char* series;
    const char* imprint;
  };
  // Each row lists the expected project_type, series and imprint: only an exact, lower-case
  // "original_writing" keeps that type, series and string imprints are trimmed, and a numeric
  // imprint, a missing key or a missing manifest leave the field empty.
  const Project rows[] = {
      {"ow", R"({"projectType":"original_writing","series":"  Saga  ","imprint":7})", "original_writing", "Saga", ""},
      {"caps", R"({"projectType":"Original_writing","imprint":" House "})", "translation", "", "House"},
      {"space", R"({"projectType":" original_writing"})", "translation", "", ""},
      {"none", R"({"title":"t"})", "translation", "", ""},
      {"gone", std::nullopt, "translation", "", ""},
  };
  auto test_db = talmosk::testing::open_test_db();
  for (const Project& row : rows) {
    if (row.manifest) write_file(projects / row.id / "project.json", *row.manifest);
    const std::string path = (projects / row.id).string();
    // "stale" values are inserted first to show the backfill overwrites them from the manifest.
    run_sql(**test_db, "INSERT INTO project_library_entries (project_id, display_name, path, project_type, series) "
                       "VALUES ('" + std::string(row.id) + "', 'n', '" + path + "', 'stale', 'stale')");
  }
  // Forgetting these two migrations makes both backfills run again over the rows inserted above.
  run_sql(**test_db, "DELETE FROM schema_migrations WHERE id IN ('0008_project_library_project_type', "
                     "'0012_house_catalog_library_fields')");
  test_db->db.reset();

  auto db = reopen(test_db->db_path());
  for (const Project& row : rows) {
    EXPECT_EQ(rows_of(*db, "SELECT project_type || '|' || series || '|' || imprint FROM project_library_entries "
                           "WHERE project_id = '" + std::string(row.id) + "'"),
              std::vector<std::string>{std::string(row.type) + "|" + row.series + "|" + row.imprint})
        << row.id;
  }
}

TEST(Migrations, RunTraceProfileBackfillFillsOnlyEmptyColumns) {
  auto test_db = talmosk::testing::open_test_db();
  run_sql(**test_db, R"sql(
    INSERT INTO run_traces (run_id, project_id, task, provider_id, model_id, status, prompt_version,
                            harness_version, policy_version, metadata_json, created_at, updated_at,
                            harness_profile_id)
    VALUES ('fill', 'p', 't', 'x', 'm', 's', '1', '1', '1',
            '{"runContract":{"harnessProfileId":"h1","localePairId":"en-my"}}', '1', '1', NULL),
           ('keep', 'p', 't', 'x', 'm', 's', '1', '1', '1',
            '{"runContract":{"harnessProfileId":"h2"}}', '1', '1', 'already'),
           ('none', 'p', 't', 'x', 'm', 's', '1', '1', '1', '{"other":1}', '1', '1', NULL);
    DELETE FROM schema_migrations WHERE id = '0017_run_trace_profile_columns';
  )sql");
  test_db->db.reset();
  auto db = reopen(test_db->db_path());
  // Row fill takes both ids from runContract; keep keeps its harness id and gets no locale since
  // its contract has none; none has no runContract and stays NULL.
  EXPECT_EQ(rows_of(*db, "SELECT run_id, harness_profile_id, locale_pair_id FROM run_traces ORDER BY run_id"),
            (std::vector<std::string>{"fill|h1|en-my", "keep|already|NULL", "none|NULL|NULL"}));
}

TEST(Migrations, AFailedCreatingBatchIsRetriedCleanlyOnTheNextOpen) {
  TempDir dir;
  const auto path = dir / "app.db";
  {
    // A table left behind with the wrong shape makes the index of 0011 fail
    // after the first table of that migration was already created.
    auto connection = Connection::open(path, kAppDbOpenFlags);
    ASSERT_TRUE(connection);
    // The stray table lacks the novel_id column, which the later index of 0011 needs.
    ASSERT_TRUE(connection->execute_batch("CREATE TABLE publication_chapter_mappings (project_id TEXT)"));
  }
  auto failed = open_app_db_at(path);
  ASSERT_FALSE(failed);
  // The failed open reports the statement's error, which mentions novel_id.
  EXPECT_NE(failed.error().find("novel_id"), std::string::npos) << failed.error();
  {
    auto connection = Connection::open(path, kAppDbOpenFlags);
    ASSERT_TRUE(connection);
    AppDb db(std::move(*connection));
    // Ten records means migrations 0001 to 0010 ran and 0011 was not recorded.
    EXPECT_EQ(rows_of(db, "SELECT count(*) FROM schema_migrations"), std::vector<std::string>{"10"});
    EXPECT_EQ(names_of(db, "table").count("publication_target_snapshots"), 1u);  // completed statements stay
    EXPECT_EQ(names_of(db, "table").count("pending_proposals"), 0u);             // later migrations never ran
    // Dropping the stray table lets 0011 create it with the right shape on the next open.
    run_sql(db, "DROP TABLE publication_chapter_mappings");
  }
  auto db = reopen(path);
  // 0011 and all later migrations complete on the retry, giving 21 records and the full set of
  // tables.
  EXPECT_EQ(rows_of(*db, "SELECT count(*) FROM schema_migrations"), std::vector<std::string>{"21"});
  EXPECT_EQ(names_of(*db, "table"), kTables);
}

TEST(Migrations, TheSupervisorMigrationExpiresStalePendingConfirmationsOnce) {
  core::ManualClock clock(core::SystemTime(std::chrono::milliseconds(5000)));
  core::ScopedClock scoped(clock);
  auto test_db = talmosk::testing::open_test_db();
  // With the clock at 5000 ms, stale's expiry of 4999 has passed, fresh's 5001 has not, and kept
  // is not pending.
  run_sql(**test_db,
          "INSERT INTO supervisor_pending_confirms (confirm_id, parent_run_id, intent, created_at, expires_at, status) "
          "VALUES ('stale', 'r', 'i', '1', '4999', 'pending'), ('fresh', 'r', 'i', '1', '5001', 'pending'), "
          "('kept', 'r', 'i', '1', '1', 'confirmed')");
  test_db->db.reset();
  auto db = reopen(test_db->db_path());  // 0020 is recorded: nothing expires on a later open
  EXPECT_EQ(rows_of(*db, "SELECT confirm_id || ':' || status FROM supervisor_pending_confirms ORDER BY confirm_id"),
            (std::vector<std::string>{"fresh:pending", "kept:confirmed", "stale:pending"}));

  // Forgetting 0020 makes it run again at 5000 ms, expiring only the pending row whose expiry has
  // passed.
  run_sql(*db, "DELETE FROM schema_migrations WHERE id = '0020_supervisor_runs'");
  db.reset();
  db = reopen(test_db->db_path());  // 0020 runs again over the existing tables
  EXPECT_EQ(rows_of(*db, "SELECT confirm_id || ':' || status FROM supervisor_pending_confirms ORDER BY confirm_id"),
            (std::vector<std::string>{"fresh:pending", "kept:confirmed", "stale:expired"}));
  // The rerun records 0020 once, not twice.
  EXPECT_EQ(rows_of(*db, "SELECT count(*) FROM schema_migrations WHERE id = '0020_supervisor_runs'"),
            std::vector<std::string>{"1"});
}

}  // namespace migrations_test
}  // namespace talmosk::db
