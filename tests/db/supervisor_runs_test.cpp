/*
 * Exercises the supervisor run table's upsert, list, child-outcome and parent-run guard functions
 * on a fresh test database. The fixture pins a manual clock and holds one lock on the database,
 * and every helper works through that lock's connection. Stored times come from the clock, so
 * tests call at() before an upsert to give rows distinct, ordered times. The guard test drops that
 * lock and works on the database object directly, taking short locks of its own.
 */
#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "db/supervisor_runs.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::db {
namespace supervisor_runs_test {

using core::Json;

// Members initialise in declaration order, so clock_ exists before scoped_clock_ is built from it
// and test_db_ is open before lock_ locks it; destruction reverses this, releasing the lock before
// the database goes.
class SupervisorRuns : public ::testing::Test {
 protected:
  Connection& connection() { return lock_->connection(); }

  // A fatal assertion inside a helper ends only the helper, not the calling test; the dump names
  // the record that failed.
  void upsert(const Json& record) {
    ASSERT_TRUE(upsert_supervisor_run(connection(), record).has_value()) << record.dump();
  }
  void at(std::int64_t ms) { clock_.set(core::SystemTime(std::chrono::milliseconds(ms))); }
  // Reads the raw scope_json text rather than parsed JSON, so tests can check the exact stored
  // bytes.
  std::string scope_text(std::string_view parent_run_id) {
    auto statement = connection().prepare("SELECT scope_json FROM supervisor_runs WHERE parent_run_id = ?1");
    EXPECT_TRUE(statement->bind(1, parent_run_id).has_value());
    EXPECT_TRUE(statement->step().value_or(false));
    return statement->text(0).value_or("<error>");
  }
  std::vector<std::string> listed(const std::optional<std::string>& project_id, std::uint32_t limit) {
    auto runs = list_supervisor_run_rows(connection(), project_id, limit);
    EXPECT_TRUE(runs) << runs.error();
    std::vector<std::string> ids;
    for (const Json& run : *runs) ids.push_back(run.at("parentRunId").get<std::string>());
    return ids;
  }

  core::ManualClock clock_{core::SystemTime(std::chrono::milliseconds(1700000000000))};
  core::ScopedClock scoped_clock_{clock_};
  std::unique_ptr<testing::TestDb> test_db_ = testing::open_test_db();
  std::optional<DbLock> lock_{std::move(test_db_->db->lock().value())};
};

TEST_F(SupervisorRuns, UpsertKeepsTheFirstCreationTimeAndTakesTheDefaults) {
  EXPECT_EQ(upsert_supervisor_run(connection(), Json{{"parentRunId", "  "}}).error(), "parentRunId is required.");
  EXPECT_EQ(upsert_supervisor_run(connection(), Json{{"parentRunId", 7}}).error(), "parentRunId is required.");
  // The id is stored trimmed, so the later "run-1" upsert updates this row instead of adding a
  // second one.
  upsert(Json{{"parentRunId", " run-1 "}, {"intent", 5}});
  at(1700000000500);
  upsert(Json{{"parentRunId", "run-2"}, {"childGraphKind", "consult"}, {"scope", {{"projectId", "p"}}}});
  at(1700000001000);
  upsert(Json{{"parentRunId", "run-1"}, {"childGraphKind", "maintenance"}, {"intent", "maintenance.extract"},
              {"status", "running"}});

  auto runs = list_supervisor_run_rows(connection(), std::nullopt, 20);
  ASSERT_TRUE(runs) << runs.error();
  // run-1 keeps its first createdAt while updatedAt moves on, and it lists before run-2 (updated
  // at ...500) although created earlier, so the order follows the update time. Missing fields take
  // an empty intent, an empty scope object and status "dispatched".
  EXPECT_EQ(*runs, Json::parse(R"([
    {"parentRunId":"run-1","childGraphKind":"maintenance","intent":"maintenance.extract","scope":{},
     "status":"running","createdAt":"1700000000000","updatedAt":"1700000001000"},
    {"parentRunId":"run-2","childGraphKind":"consult","intent":"","scope":{"projectId":"p"},
     "status":"dispatched","createdAt":"1700000000500","updatedAt":"1700000000500"}])"));
  at(1700000002000);
  upsert(Json{{"parentRunId", "run-3"}});
  EXPECT_EQ(scope_text("run-3"), "{}");
  auto defaults = list_supervisor_run_rows(connection(), std::nullopt, 1);
  // Limit 1 returns the newest row, run-3, whose missing kind defaults to "production".
  EXPECT_EQ(defaults->at(0).at("childGraphKind"), "production");
}

TEST_F(SupervisorRuns, ListClampsTheLimitAndFiltersByProjectAfterIt) {
  // run-100 to run-204 get times 0 to 104 ms after the start; only run-100 and run-101 are in
  // project alpha.
  for (int i = 0; i < 105; ++i) {
    at(1700000000000 + i);
    upsert(Json{{"parentRunId", "run-" + std::to_string(100 + i)},
                {"scope", i < 2 ? Json{{"projectId", "alpha"}} : Json{{"projectId", "beta"}}}});
  }
  at(1700000001000);
  upsert(Json{{"parentRunId", "no-project"}, {"scope", "text scope"}});
  upsert(Json{{"parentRunId", "upper"}, {"scope", {{"projectId", "ALPHA"}}}});
  // A limit of 0 is raised to 1 and a limit of 1000 is lowered to 100.
  EXPECT_EQ(listed(std::nullopt, 0).size(), 1u);
  EXPECT_EQ(listed(std::nullopt, 1000).size(), 100u);
  EXPECT_EQ(listed(std::string("   "), 3).size(), 3u);  // a blank id filters nothing
  // The two alpha runs are the oldest: within the newest 100 rows they are gone.
  EXPECT_TRUE(listed(std::string(" alpha "), 100).empty());
  // The newest five rows are upper, no-project, run-204, run-203 and run-202; filtering those
  // keeps the three beta runs.
  EXPECT_EQ(listed(std::string("beta"), 5).size(), 3u);

  ASSERT_TRUE(connection().execute("DELETE FROM supervisor_runs WHERE scope_json LIKE '%beta%'").has_value());
  // With the beta rows deleted the alpha runs fall inside the limit, newest first; "upper" stays
  // out, so the project match is case-sensitive even though the filter is trimmed.
  EXPECT_EQ(listed(std::string(" alpha "), 100), (std::vector<std::string>{"run-101", "run-100"}));
}

TEST_F(SupervisorRuns, OutcomeSetsTheStatusAndTheChildRunIdInsideTheScope) {
  upsert(Json{{"parentRunId", "run-1"}, {"scope", {{"projectId", "p"}, {"z", 1}}}});
  ASSERT_TRUE(connection()
                  .execute("INSERT INTO supervisor_runs (parent_run_id, child_graph_kind, scope_json, status, "
                           "created_at, updated_at) VALUES ('odd', 'consult', '{ \"a\" :1 }', 'x', '1', '1'), "
                           "('broken', 'consult', 'not json', 'x', '1', '1'), ('list', 'consult', '[1]', 'x', '1', '1')")
                  .has_value());

  EXPECT_EQ(record_supervisor_child_outcome(connection(), " ", "completed", Json::object()).error(),
            "parentRunId is required.");
  EXPECT_EQ(record_supervisor_child_outcome(connection(), "missing", "completed", Json::object()).error(),
            "Query returned no rows");

  // Without a child run id the stored text stays byte for byte.
  ASSERT_TRUE(record_supervisor_child_outcome(connection(), " odd ", "failed", Json{{"childRunId", "  "}}));
  EXPECT_EQ(scope_text("odd"), "{ \"a\" :1 }");
  // The trimmed childRunId is merged into the scope object, which is written back compactly with
  // its keys in sorted order.
  ASSERT_TRUE(record_supervisor_child_outcome(connection(), "run-1", "completed", Json{{"childRunId", " child "}}));
  EXPECT_EQ(scope_text("run-1"), R"({"childRunId":"child","projectId":"p","z":1})");
  // Text that doesn't parse is replaced by an object holding only the child run id.
  ASSERT_TRUE(record_supervisor_child_outcome(connection(), "broken", "completed", Json{{"childRunId", "c"}}));
  EXPECT_EQ(scope_text("broken"), R"({"childRunId":"c"})");
  // An array scope is left as it was, yet the call still succeeds.
  ASSERT_TRUE(record_supervisor_child_outcome(connection(), "list", "completed", Json{{"childRunId", "c"}}));
  EXPECT_EQ(scope_text("list"), "[1]");

  auto runs = list_supervisor_run_rows(connection(), std::string("p"), 100);
  ASSERT_EQ(runs->size(), 1u);
  EXPECT_EQ(runs->at(0).at("status"), "completed");
}

TEST_F(SupervisorRuns, TheGuardRefusesUnknownIdsAndFailedLookUpsAlike) {
  lock_.reset();
  AppDb& db = **test_db_;
  ASSERT_TRUE(testing::register_supervisor_run(db, "known", "consult"));
  EXPECT_TRUE(require_known_supervisor_parent_run(db, false, std::nullopt));
  EXPECT_EQ(require_known_supervisor_parent_run(db, true, std::nullopt).error(),
            "SEC_SUPERVISOR_PARENT_RUN_REQUIRED: supervisorParentRunId is required for cloud provider profiles.");
  EXPECT_TRUE(require_known_supervisor_parent_run(db, true, std::string("known")));
  EXPECT_EQ(require_known_supervisor_parent_run(db, true, std::string("other")).error(),
            "SEC_SUPERVISOR_PARENT_RUN_UNKNOWN: supervisorParentRunId is not registered.");
  {
    // The lock lives only in this block, so it is released before the guard call below.
    auto lock = db.lock();
    ASSERT_TRUE(lock->connection().execute_batch("DROP TABLE supervisor_runs").has_value());
  }
  // A failed lookup on the dropped table gets the same refusal as an unregistered id.
  EXPECT_EQ(require_known_supervisor_parent_run(db, true, std::string("known")).error(),
            "SEC_SUPERVISOR_PARENT_RUN_UNKNOWN: supervisorParentRunId is not registered.");
}

}  // namespace supervisor_runs_test
}  // namespace talmosk::db
