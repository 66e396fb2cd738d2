/*
 * Exercises the store for supervisor confirmations that wait on a user: inserting records, moving
 * a pending one to confirmed, and counting confirmed ones that match a scope hash and a payload
 * hash. The fixture opens a fresh test database, holds its lock for the whole test and reads a
 * stored row back as text, column by column. Each test therefore sees only the rows it inserts
 * itself.
 */
#include <gtest/gtest.h>

#include "db/supervisor_runs.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::db {
namespace supervisor_pending_confirms_test {

using core::Json;

class PendingConfirms : public ::testing::Test {
 protected:
  Connection& connection() { return lock_->connection(); }

  void insert(const char* record_json) {
    ASSERT_TRUE(insert_supervisor_pending_confirm(connection(), Json::parse(record_json)).has_value()) << record_json;
  }

  std::vector<std::string> row(std::string_view confirm_id) {
    auto statement = connection().prepare(
        "SELECT parent_run_id, intent, scope_json, scope_hash, capability, allowed_provider_payload_hash, created_at, "
        "expires_at, status FROM supervisor_pending_confirms WHERE confirm_id = ?1");
    EXPECT_TRUE(statement->bind(1, confirm_id).has_value());
    std::vector<std::string> columns;
    // A missing row yields an empty vector, which never equals an expected row.
    if (!statement->step().value_or(false)) return columns;
    // Nine matches the number of columns in the SELECT, and a column that cannot be read as text
    // shows as "<error>".
    for (int column = 0; column < 9; ++column) columns.push_back(statement->text(column).value_or("<error>"));
    return columns;
  }

  // Declared before lock_ so that it exists when lock_ is initialised, since members initialise in
  // declaration order.
  std::unique_ptr<testing::TestDb> test_db_ = testing::open_test_db();
  // value() throws if the lock cannot be taken, which fails the test before any query runs.
  std::optional<DbLock> lock_{std::move(test_db_->db->lock().value())};
};

TEST_F(PendingConfirms, InsertStoresTheRecordWithItsDefaults) {
  insert(R"({"confirmId":"c-1","parentRunId":" run-1 ","intent":"chat","scope":{"task":"chat","a":[1]},
             "scopeHash":"s","capability":"provider_dispatch","allowedProviderPayloadHash":"p",
             "createdAt":"1000","expiresAt":"2000","status":"confirmed"})");
  // The parent run id is stored untrimmed, and the scope object is stored as JSON with its keys
  // sorted.
  EXPECT_EQ(row("c-1"), (std::vector<std::string>{" run-1 ", "chat", R"({"a":[1],"task":"chat"})", "s",
                                                  "provider_dispatch", "p", "1000", "2000", "confirmed"}));
  // Non-string values fall back: intent becomes empty, status becomes "pending", and a missing
  // scope is stored as "{}".
  insert(R"({"confirmId":"c-2","intent":5,"status":true})");
  EXPECT_EQ(row("c-2"), (std::vector<std::string>{"", "", "{}", "", "", "", "", "", "pending"}));

  // A second insert with an existing confirmId fails with the database's unique constraint
  // message.
  const auto duplicate = insert_supervisor_pending_confirm(connection(), Json::parse(R"({"confirmId":"c-1"})"));
  ASSERT_FALSE(duplicate.has_value());
  EXPECT_NE(duplicate.error().find("UNIQUE constraint failed"), std::string::npos) << duplicate.error();
}

TEST_F(PendingConfirms, ConfirmMovesOnlyPendingRows) {
  insert(R"({"confirmId":"c-1","status":"pending","expiresAt":"1"})");
  insert(R"({"confirmId":"c-2","status":"expired"})");
  // The id is trimmed first, so a blank one is refused before any lookup.
  EXPECT_EQ(confirm_supervisor_pending_confirm(connection(), "  ").error(), "confirmId is required.");
  // An expiry time in the past does not stop a still pending row.
  EXPECT_TRUE(confirm_supervisor_pending_confirm(connection(), " c-1 ").has_value());
  EXPECT_EQ(row("c-1").back(), "confirmed");
  // Once a row has left pending, confirming it again gives the same error as an unknown id, and so
  // does a row stored as expired.
  for (const char* id : {"c-1", "c-2", "missing"}) {
    EXPECT_EQ(confirm_supervisor_pending_confirm(connection(), id).error(),
              "Pending confirmation was not found or already resolved.")
        << id;
  }
}

TEST_F(PendingConfirms, CountMatchesHashesFirstThenTheParentRun) {
  insert(R"({"confirmId":"c-1","parentRunId":"run-1","scopeHash":"s","allowedProviderPayloadHash":"p",
             "status":"confirmed"})");
  insert(R"({"confirmId":"c-2","parentRunId":"run-2","scopeHash":"","allowedProviderPayloadHash":" q",
             "status":"confirmed"})");
  insert(R"({"confirmId":"c-3","parentRunId":"run-3","scopeHash":"t","allowedProviderPayloadHash":"u"})");
  // Each row gives the arguments in call order and whether at least one confirmed row should
  // match.
  struct Case {
    const char* run;
    const char* scope;
    const char* payload;
    bool expected;
  };
  const Case cases[] = {
      {"other-run", " s ", "p\n", true},  // any parent run, hashes trimmed
      {"", "s", "p", true},
      {"", "", " q", false},      // a blank hash skips the first query; no run, no second
      {"run-2", "", " q", true},  // the per-run query takes the hashes as given
      {"run-2", "", "q", false},
      {"run-3", "t", "u", false},  // pending rows never count
      {"run-1", "s", "x", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(count_confirmed_supervisor_confirms(connection(), c.run, c.scope, c.payload), c.expected)
        << c.run << "|" << c.scope << "|" << c.payload;
  }
}

}  // namespace supervisor_pending_confirms_test
}  // namespace talmosk::db
