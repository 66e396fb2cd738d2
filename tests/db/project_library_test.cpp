/*
 * Tests the project library store: entries are written with store_project_library_entry, read
 * singly or as a sorted list, have their health replaced, and are purged together with the
 * project's rows in other tables. The fixture holds a fresh test database and a temporary folder
 * tree, and make_folder builds project folders with an optional project.json so the fields taken
 * from disk (missingPath, projectType, series, imprint) can be checked. Raw SQL helpers count rows
 * to see exactly what was written and plant damaged rows, triggers or a replacement view the store
 * never makes. The purge fixture seeds one row per table and checks which tables are emptied.
 */
#include "db/project_library.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace talmosk::db {
namespace project_library_test {

using core::Json;

class ProjectLibraryTest : public ::testing::Test {
 protected:
  AppDb& db() { return **test_db_; }

  // A project folder; with `manifest`, its project.json holds that text.
  std::string make_folder(const std::string& name, std::optional<std::string> manifest = std::nullopt) {
    const auto folder = folders_ / name;
    // create_directories also makes missing parents and does not fail if the folder exists; the
    // returned string is used as the entry's "path".
    std::filesystem::create_directories(folder);
    if (manifest) talmosk::testing::write_file(folder / "project.json", *manifest);
    return folder.string();
  }

  // Runs a multi-statement batch; a failing ASSERT_TRUE here only leaves this helper, so callers
  // run on with whatever state was reached.
  void run_sql(const std::string& sql) {
    auto ran = db().with_connection([&](Connection& connection) { return connection.execute_batch(sql); });
    ASSERT_TRUE(ran) << ran.error();
  }

  // Prepares one statement, steps once and reads column 0 of the first row. Prepare and step
  // errors pass through core::fail, and a failure gives -1 so that comparisons with 0 or 1 fail
  // visibly.
  std::int64_t count(const std::string& sql) {
    auto counted = db().with_connection([&](Connection& connection) -> Result<std::int64_t> {
      auto statement = connection.prepare(sql);
      if (!statement) return core::fail(statement.error());
      auto stepped = statement->step();
      if (!stepped) return core::fail(stepped.error());
      return statement->integer(0);
    });
    EXPECT_TRUE(counted) << counted.error();
    return counted.value_or(-1);
  }

  Json store(Json entry) {
    auto stored = store_project_library_entry(db(), std::move(entry));
    EXPECT_TRUE(stored) << stored.error();
    return stored.value_or(Json());
  }

  // get_project_library_entry answers a Result holding an optional; this helper requires both
  // success and a present entry, otherwise it answers an empty Json.
  Json get(const std::string& project_id) {
    auto entry = get_project_library_entry(db(), project_id);
    EXPECT_TRUE(entry) << entry.error();
    EXPECT_TRUE(entry && *entry) << "no entry " << project_id;
    return entry && *entry ? **entry : Json();
  }

  // Ids keep the list's order; a failed query yields an empty list after the failed expectation.
  std::vector<std::string> listed_ids() {
    auto listed = query_project_library(db());
    EXPECT_TRUE(listed) << listed.error();
    std::vector<std::string> ids;
    for (const Json& entry : listed.value_or(std::vector<Json>{})) ids.push_back(entry["projectId"]);
    return ids;
  }

  std::unique_ptr<talmosk::testing::TestDb> test_db_ = talmosk::testing::open_test_db();
  // folders_ is a fresh temporary directory for each test, holding every folder make_folder
  // creates.
  talmosk::testing::TempDir folders_;
};

// The returned entry is the input with only projectType, missingPath, series and imprint added,
// and it keeps unknown keys like "extra". The stored entry reads back with exactly thirteen keys:
// displayName defaults to the id, flags are false, times are null and health and providerReadiness
// are {}.
TEST_F(ProjectLibraryTest, MinimalEntryTakesDefaultsAndReadsBackWithAllThirteenKeys) {
  const std::string path = (folders_ / "absent").string();
  const Json returned = store(Json{{"projectId", "p1"}, {"path", path}, {"extra", 7}});
  EXPECT_EQ(returned, (Json{{"projectId", "p1"}, {"path", path}, {"extra", 7}, {"projectType", "translation"},
                            {"missingPath", true}, {"series", ""}, {"imprint", ""}}));

  EXPECT_EQ(get("p1"), (Json{{"projectId", "p1"}, {"displayName", "p1"}, {"path", path}, {"pinned", false},
                             {"archived", false}, {"missingPath", true}, {"lastOpenedAt", nullptr},
                             {"lastModifiedAt", nullptr}, {"health", Json::object()},
                             {"providerReadiness", Json::object()}, {"projectType", "translation"},
                             {"series", ""}, {"imprint", ""}}));
  // Checks the stored form: health and readiness columns hold the text '{}', and last_opened_at is
  // SQL NULL.
  EXPECT_EQ(count("SELECT COUNT(*) FROM project_library_entries WHERE health_json = '{}' AND "
                  "provider_readiness_json = '{}' AND last_opened_at IS NULL"),
            1);
}

// An absent id is a successful lookup holding no entry.
TEST_F(ProjectLibraryTest, UnknownIdIsNoEntryNotAnError) {
  auto entry = get_project_library_entry(db(), "nobody");
  ASSERT_TRUE(entry) << entry.error();
  EXPECT_FALSE(*entry);
}

// missingPath is false only when project.json is a regular file after following symlinks: a
// directory named project.json counts as missing, and a link to a real manifest counts as present.
// Both the returned and the read-back values are checked.
TEST_F(ProjectLibraryTest, MissingPathFollowsTheManifestFileOnDisk) {
  const std::string with_manifest = make_folder("with", "{}");
  const std::string without_manifest = make_folder("without");
  const std::string manifest_is_folder = make_folder("dir");
  std::filesystem::create_directories(std::filesystem::path(manifest_is_folder) / "project.json");
  const std::string linked = make_folder("linked");
  std::filesystem::create_symlink(std::filesystem::path(with_manifest) / "project.json",
                                  std::filesystem::path(linked) / "project.json");

  struct Case {
    std::string path;
    bool missing;
  };
  const std::vector<Case> cases = {
      {with_manifest, false},
      {without_manifest, true},
      {manifest_is_folder, true},
      {linked, false},
      {(folders_ / "nowhere").string(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Using the path as the projectId gives each case its own row.
    EXPECT_EQ(store(Json{{"projectId", c.path}, {"path", c.path}})["missingPath"], c.missing);
    EXPECT_EQ(get(c.path)["missingPath"], c.missing);
  }
}

// A given projectType is kept only on an exact match, so "Original_Writing" becomes "translation"
// rather than falling back to the manifest, while a missing or non-string type takes the
// manifest's. Given series and imprint are trimmed; empty or whitespace-only values, including
// U+3000, take the manifest's trimmed text. Manifest text that does not parse, or a non-string
// manifest type, leaves "translation", "" and "".
TEST_F(ProjectLibraryTest, ProjectTypeSeriesAndImprintFallBackToTheManifest) {
  struct Case {
    std::string name;
    Json given;
    std::optional<std::string> manifest;
    std::string project_type, series, imprint;
  };
  const std::string manifest =
      R"({"projectType": "original_writing", "series": "  Found Saga ", "imprint": "\tFound House\n"})";
  const std::vector<Case> cases = {
      {"case differs", {{"projectType", "Original_Writing"}}, manifest, "translation", "Found Saga", "Found House"},
      {"exact type kept", {{"projectType", "original_writing"}}, std::nullopt, "original_writing", "", ""},
      {"type from manifest", Json::object(), manifest, "original_writing", "Found Saga", "Found House"},
      {"non-string type", {{"projectType", 3}}, manifest, "original_writing", "Found Saga", "Found House"},
      {"manifest not json", Json::object(), "{oops", "translation", "", ""},
      {"manifest type not string", Json::object(), R"({"projectType": true})", "translation", "", ""},
      {"given values trimmed", {{"series", "  Saga  "}, {"imprint", " House "}}, manifest, "original_writing",
       "Saga", "House"},
      {"empty series filled", {{"series", ""}, {"imprint", "Mine"}}, manifest, "original_writing", "Found Saga",
       "Mine"},
      {"blank imprint filled", {{"series", "Mine"}, {"imprint", " \u3000 "}}, manifest, "original_writing", "Mine",
       "Found House"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json entry = c.given;
    entry["projectId"] = c.name;
    entry["path"] = make_folder(c.name, c.manifest);
    const Json returned = store(entry);
    const Json read = get(c.name);
    // Checking both returned and read-back forms shows the derived values are stored, not only
    // returned.
    for (const Json& seen : {returned, read}) {
      EXPECT_EQ(seen["projectType"], c.project_type);
      EXPECT_EQ(seen["series"], c.series);
      EXPECT_EQ(seen["imprint"], c.imprint);
    }
  }
}

// projectId is checked before path and both must be JSON strings, so an array fails on projectId.
// The final count shows no case wrote a row.
TEST_F(ProjectLibraryTest, InvalidEntriesAreRefusedAndNothingIsStored) {
  struct Case {
    Json entry;
    std::string error;
  };
  const std::vector<Case> cases = {
      {Json{{"path", "/tmp"}}, "projectId is required."},
      {Json{{"projectId", 5}, {"path", "/tmp"}}, "projectId is required."},
      {Json::array({"p", "/tmp"}), "projectId is required."},
      {Json{{"projectId", "p"}}, "path is required."},
      {Json{{"projectId", "p"}, {"path", 42}}, "path is required."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry.dump());
    auto stored = store_project_library_entry(db(), c.entry);
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error(), c.error);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM project_library_entries"), 0);
}

// A second store replaces the row: displayName, pinned, archived, health and providerReadiness
// take the new entry's values or their defaults. lastOpenedAt and lastModifiedAt keep their stored
// values unless the new entry gives them, as the third store shows.
TEST_F(ProjectLibraryTest, UpdateKeepsStoredTimesAndResetsEverythingElse) {
  const std::string path = make_folder("p", "{}");
  store(Json{{"projectId", "p"}, {"path", path}, {"displayName", "Old"}, {"pinned", true}, {"archived", true},
             {"lastOpenedAt", "2024-01-01"}, {"lastModifiedAt", "2024-01-02"}, {"health", {{"ok", true}}},
             {"providerReadiness", Json::array()}});
  store(Json{{"projectId", "p"}, {"path", path}, {"displayName", "New"}});

  const Json entry = get("p");
  EXPECT_EQ(entry["displayName"], "New");
  EXPECT_EQ(entry["pinned"], false);
  EXPECT_EQ(entry["archived"], false);
  EXPECT_EQ(entry["lastOpenedAt"], "2024-01-01");
  EXPECT_EQ(entry["lastModifiedAt"], "2024-01-02");
  EXPECT_EQ(entry["health"], Json::object());
  EXPECT_EQ(entry["providerReadiness"], Json::object());

  store(Json{{"projectId", "p"}, {"path", path}, {"lastOpenedAt", "2024-05-05"}});
  EXPECT_EQ(get("p")["lastOpenedAt"], "2024-05-05");
  EXPECT_EQ(get("p")["lastModifiedAt"], "2024-01-02");
}

// Health is written as compact JSON with keys sorted ("a" before "b"), matched by exact text in
// SQL. On read, text that is not exactly one JSON value ("not json", "{} {}", "") becomes {},
// while valid JSON with surrounding whitespace, including null, comes back as parsed.
TEST_F(ProjectLibraryTest, HealthIsStoredAsCompactJsonAndReadBackLeniently) {
  const std::string path = make_folder("p");
  store(Json{{"projectId", "p"}, {"path", path}, {"health", {{"b", 1}, {"a", {1, 2}}}}});
  EXPECT_EQ(count(R"(SELECT COUNT(*) FROM project_library_entries WHERE health_json = '{"a":[1,2],"b":1}')"), 1);

  struct Case {
    std::string stored_text;
    Json read;
  };
  const std::vector<Case> cases = {
      {"not json", Json::object()},
      {"{} {}", Json::object()},
      {"null", nullptr},
      {" \t\r\n[1] \n", Json::array({1})},
      {"", Json::object()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored_text);
    auto updated = db().with_connection([&](Connection& connection) {
      // The single bound ?1 fills both columns, and with no WHERE clause it updates every row,
      // here only "p".
      return connection.execute(
          "UPDATE project_library_entries SET health_json = ?1, provider_readiness_json = ?1", c.stored_text);
    });
    ASSERT_TRUE(updated) << updated.error();
    const Json entry = get("p");
    EXPECT_EQ(entry["health"], c.read);
    EXPECT_EQ(entry["providerReadiness"], c.read);
  }
}

// store_project_health replaces only the health value; an unknown id is still a success and
// creates no row.
TEST_F(ProjectLibraryTest, StoreHealthChangesHealthAloneAndIgnoresUnknownIds) {
  const std::string path = make_folder("p");
  store(Json{{"projectId", "p"}, {"path", path}, {"displayName", "Name"}, {"health", {{"old", 1}}}});
  ASSERT_TRUE(store_project_health(db(), "p", Json{{"score", 0.5}}));
  const Json entry = get("p");
  EXPECT_EQ(entry["health"], (Json{{"score", 0.5}}));
  EXPECT_EQ(entry["displayName"], "Name");

  auto unknown = store_project_health(db(), "ghost", Json{{"score", 1}});
  EXPECT_TRUE(unknown) << unknown.error();
  EXPECT_EQ(count("SELECT COUNT(*) FROM project_library_entries"), 1);
}

// Pinned entries come first, then entries with lastOpenedAt newest first, then never-opened ones
// by displayName in byte order, so "Banana" precedes "apple". Within the pinned group the opened
// entry leads, and archived entries are sorted like any other.
TEST_F(ProjectLibraryTest, ListsPinnedThenRecentlyOpenedThenByByteOrderOfName) {
  struct Row {
    std::string id;
    std::string name;
    bool pinned;
    std::optional<std::string> opened;
    bool archived = false;
  };
  const std::vector<Row> rows = {
      {"lower-never", "apple", false, std::nullopt},
      {"upper-never", "Banana", false, std::nullopt},
      {"recent", "zulu", false, "2024-06-01T10:00:00Z"},
      {"older-archived", "alpha", false, "2024-01-01T10:00:00Z", true},
      {"pinned-never", "Zed", true, std::nullopt},
      {"pinned-opened", "Yak", true, "2023-01-01T00:00:00Z"},
  };
  for (const Row& row : rows) {
    // Every row shares the temporary root as its path, which exists, so only the sort keys differ.
    Json entry{{"projectId", row.id}, {"path", folders_.path().string()}, {"displayName", row.name},
               {"pinned", row.pinned}, {"archived", row.archived}};
    if (row.opened) entry["lastOpenedAt"] = *row.opened;
    store(entry);
  }
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"pinned-opened", "pinned-never", "recent", "older-archived",
                                                    "upper-never", "lower-never"}));
}

TEST_F(ProjectLibraryTest, DamagedRowFailsItsReadAndIsLeftOutOfTheList) {
  store(Json{{"projectId", "good"}, {"path", "/g"}});
  // A blob is not text: the required display name cannot be read as stated.
  run_sql("INSERT INTO project_library_entries (project_id, display_name, path) VALUES ('bad', x'41', '/b')");
  // Unreadable optional columns fall back instead of failing the row.
  run_sql("INSERT INTO project_library_entries (project_id, display_name, path, project_type, series, imprint) "
          "VALUES ('odd', 'odd', '/o', x'00', x'00', x'00')");

  // The single read fails with the column type error naming index 1 and display_name, while the
  // list below leaves out "bad" and still returns the others.
  auto bad = get_project_library_entry(db(), "bad");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Invalid column type Blob at index: 1, name: display_name");

  const Json odd = get("odd");
  // Blob values in project_type, series and imprint read back as "translation", "" and "".
  EXPECT_EQ(odd["projectType"], "translation");
  EXPECT_EQ(odd["series"], "");
  EXPECT_EQ(odd["imprint"], "");
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"good", "odd"}));
}

// Unlike a row that fails to decode, an error raised while stepping the statement fails the whole
// list, carrying SQLite's "malformed JSON" text.
TEST_F(ProjectLibraryTest, ListReportsAFailureMetWhileSteppingInsteadOfAnEmptyLibrary) {
  store(Json{{"projectId", "p"}, {"path", "/p"}});
  // A view under the table's name whose rows fail to evaluate.
  run_sql("ALTER TABLE project_library_entries RENAME TO entries_backing;"
          "CREATE VIEW project_library_entries AS SELECT project_id, display_name, path, pinned, archived, "
          "missing_path, last_opened_at, last_modified_at, json('not json') AS health_json, "
          "provider_readiness_json, project_type, series, imprint FROM entries_backing;");
  auto listed = query_project_library(db());
  ASSERT_FALSE(listed);
  EXPECT_NE(listed.error().find("malformed JSON"), std::string::npos) << listed.error();
}

// ---- purge ----

class ProjectLibraryPurgeTest : public ProjectLibraryTest {
 protected:
  // One row of the project in each purged table, plus rows the purge keeps.
  void seed(const std::string& id) {
    // Ids are concatenated straight into the SQL, so callers pass plain identifiers. The chat
    // message is linked to the project only through its thread 't-<id>'.
    run_sql(
        "INSERT INTO chat_threads (id, project_id, title, project_type, created_at, updated_at) "
        "VALUES ('t-" + id + "', '" + id + "', 'T', 'translation', '1', '1');"
        "INSERT INTO chat_messages (id, thread_id, role, content, created_at) "
        "VALUES ('m-" + id + "', 't-" + id + "', 'user', 'hi', '1');"
        "INSERT INTO queue_jobs (job_id, project_id, chapter_id, task, provider_id, model_id, status, input_hash, "
        "prompt_version, harness_version, policy_version, created_at, updated_at) "
        "VALUES ('j-" + id + "', '" + id + "', 'c', 'translate', 'p', 'm', 'queued', 'h', 'v', 'v', 'v', '1', '1');"
        "INSERT INTO review_issues (id, project_id, code, severity, message, created_at, updated_at) "
        "VALUES ('r-" + id + "', '" + id + "', 'c', 'error', 'msg', '1', '1');"
        "INSERT INTO run_traces (run_id, project_id, task, provider_id, model_id, status, prompt_version, "
        "harness_version, policy_version, created_at, updated_at) "
        "VALUES ('rt-" + id + "', '" + id + "', 'translate', 'p', 'm', 'ok', 'v', 'v', 'v', '1', '1');"
        "INSERT INTO world_extraction_proposals (id, project_id, chapter_id, entry_json, created_at, updated_at) "
        "VALUES ('w-" + id + "', '" + id + "', 'c', '{}', '1', '1');"
        "INSERT INTO publication_handoffs (project_id, import_id, publication_id, novel_id, status, "
        "idempotency_key, visibility, handoff_at, last_checked_at) "
        "VALUES ('" + id + "', 'i', 'p', 'n', 'done', 'k', 'public', '1', '1');"
        "INSERT INTO pending_proposals (id, project_id, kind, tier, created_at, updated_at) "
        "VALUES ('pp-" + id + "', '" + id + "', 'k', 1, '1', '1');"
        "INSERT INTO design_sessions (id, project_id, thread_id, created_at, updated_at) "
        "VALUES ('d-" + id + "', '" + id + "', 't', '1', '1');");
  }

  // The path "/id" need not exist; it only has to be present and a string.
  void add_to_library(const std::string& id) { store(Json{{"projectId", id}, {"path", "/" + id}}); }

  // Rows of `id` in each purged table, in delete order.
  std::vector<std::int64_t> purged_table_counts(const std::string& id) {
    std::vector<std::int64_t> counts = {
        count("SELECT COUNT(*) FROM chat_messages WHERE thread_id = 't-" + id + "'")};
    for (const char* table : {"chat_threads", "queue_jobs", "review_issues", "run_traces",
                              "world_extraction_proposals", "publication_handoffs", "project_library_entries"}) {
      counts.push_back(count(std::string("SELECT COUNT(*) FROM ") + table + " WHERE project_id = '" + id + "'"));
    }
    return counts;
  }

  // Sums the rows the purge must keep: one pending proposal and one design session, so 2 after a
  // purge.
  std::int64_t kept_counts(const std::string& id) {
    return count("SELECT (SELECT COUNT(*) FROM pending_proposals WHERE project_id = '" + id +
                 "') + (SELECT COUNT(*) FROM design_sessions WHERE project_id = '" + id + "')");
  }

  // One row in each of the eight purged tables, seven seeded plus the library entry.
  const std::vector<std::int64_t> all_present_ = std::vector<std::int64_t>(8, 1);
};

// The purge empties all eight tables for p1, keeps its pending proposal and design session, and
// leaves every row of p2.
TEST_F(ProjectLibraryPurgeTest, RemovesTheProjectsRowsFromTheEightTablesOnly) {
  for (const std::string id : {"p1", "p2"}) {
    seed(id);
    add_to_library(id);
  }
  ASSERT_TRUE(purge_project_rows(db(), "p1"));
  EXPECT_EQ(purged_table_counts("p1"), std::vector<std::int64_t>(8, 0));
  EXPECT_EQ(kept_counts("p1"), 2);
  EXPECT_EQ(purged_table_counts("p2"), all_present_);
}

// A project with no library entry is refused before any delete; the last count is the library
// table, which was never filled.
TEST_F(ProjectLibraryPurgeTest, UnknownProjectIsRefusedAndItsRowsStay) {
  seed("ghost");
  auto purged = purge_project_rows(db(), "ghost");
  ASSERT_FALSE(purged);
  EXPECT_EQ(purged.error(), "Project not found in library.");
  std::vector<std::int64_t> expected = all_present_;
  expected.back() = 0;  // it never had a library entry
  EXPECT_EQ(purged_table_counts("ghost"), expected);
}

// The trigger aborts the delete from review_issues, so the earlier deletes are undone and every
// count stays 1; the error is the trigger's message.
TEST_F(ProjectLibraryPurgeTest, FailingDeleteRollsBackTheEarlierOnes) {
  seed("p1");
  add_to_library("p1");
  run_sql("CREATE TRIGGER refuse BEFORE DELETE ON review_issues BEGIN SELECT RAISE(ABORT, 'boom'); END;");
  auto purged = purge_project_rows(db(), "p1");
  ASSERT_FALSE(purged);
  EXPECT_EQ(purged.error(), "boom");
  EXPECT_EQ(purged_table_counts("p1"), all_present_);

  // The connection is usable again: no transaction was left open.
  run_sql("DROP TRIGGER refuse");
  // After the trigger is dropped, a second purge succeeds on the same connection, showing no
  // transaction was left open.
  ASSERT_TRUE(purge_project_rows(db(), "p1"));
  EXPECT_EQ(purged_table_counts("p1"), std::vector<std::int64_t>(8, 0));
}

// ---- poisoned lock ----

TEST_F(ProjectLibraryTest, EveryOperationFailsOnAPoisonedLock) {
  // Poisons on the test thread itself: the guard is destroyed while the exception propagates, and
  // is_poisoned confirms the state before any operation runs.
  try {
    auto guard = db().lock();
    throw std::runtime_error("task failed while holding the lock");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(db().is_poisoned());

  const std::string path = make_folder("p");
  // A generic lambda, so each operation's differing Result type turns into either "<succeeded>" or
  // its error text.
  const auto error_of = [](const auto& outcome) -> std::string { return outcome ? "<succeeded>" : outcome.error(); };
  const std::vector<std::pair<std::string, std::function<std::string()>>> operations = {
      {"get", [&] { return error_of(get_project_library_entry(db(), "p")); }},
      {"query", [&] { return error_of(query_project_library(db())); }},
      {"store", [&] { return error_of(store_project_library_entry(db(), Json{{"projectId", "p"}, {"path", path}})); }},
      {"health", [&] { return error_of(store_project_health(db(), "p", Json::object())); }},
      {"purge", [&] { return error_of(purge_project_rows(db(), "p")); }},
  };
  // All five operations, including a store that would otherwise be valid, answer the same
  // poisoned-lock text.
  for (const auto& [name, operation] : operations) {
    SCOPED_TRACE(name);
    EXPECT_EQ(operation(), "poisoned lock: another task failed inside");
  }
}

}  // namespace project_library_test
}  // namespace talmosk::db
