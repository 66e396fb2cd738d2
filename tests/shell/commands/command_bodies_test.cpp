// The commands whose bodies exist, driven through the dispatcher the way the
// page reaches them, against a fresh app.db.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/clock.hpp"
#include "db/app_settings.hpp"
#include "db/queue_jobs.hpp"
#include "db/run_traces.hpp"
#include "shell/commands/invoke.hpp"
#include "batch_queue/queue_job_commands.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::shell {
namespace command_bodies_test {

using core::Json;
using testing::invoke;

// Each test gets its own database from open_test_db and a CommandContext bound to it. The ok and
// refused helpers wrap invoke so that a test reads either the reply JSON or the error text
// directly.
class Bodies : public ::testing::Test {
 protected:
  // An unexpected error is recorded as a non-fatal failure, and null Json comes back, so the test
  // keeps running and its later comparisons fail instead of crashing.
  Json ok(const std::string& command, Json payload = Json::object()) {
    auto answer = invoke(context_, command, std::move(payload));
    EXPECT_TRUE(answer) << command << ": " << answer.error();
    return answer ? *answer : Json();
  }
  // This mirrors ok: an unexpected success reports the dumped reply and returns an empty string,
  // which then fails the caller's comparison with the expected message.
  std::string refused(const std::string& command, Json payload) {
    auto answer = invoke(context_, command, std::move(payload));
    EXPECT_FALSE(answer) << command << " answered " << (answer ? answer->dump() : "");
    return answer ? "" : answer.error();
  }

  // db_ is declared before context_, so it is built first; context_ dereferences it through **db_
  // while being constructed, and reversing the two would bind the context to an empty pointer.
  std::unique_ptr<testing::TestDb> db_ = testing::open_test_db();
  CommandContext context_{**db_};
};

TEST_F(Bodies, StatusCommandsIgnoreThePayloadAndNeverFail) {
  // These are the twelve migration ids in the exact order the command must list them; a new
  // migration has to be appended here.
  const Json ids = Json::parse(R"(["0001_project_library","0002_run_traces","0003_queue_jobs","0004_review_issues",
      "0005_chat_threads","0006_world_extraction_proposals","0007_chat_context_cart",
      "0008_project_library_project_type","0009_publication_handoffs","0010_launch_gates",
      "0011_publication_target_snapshots","0012_house_catalog_library_fields"])");
  // The payloads are null, an empty object, an object of unrelated keys (including a negative
  // limit) and a bare string. Each must give the same list, so the command reads nothing from its
  // payload.
  for (const Json& payload : {Json(), Json::object(), Json{{"db", "x"}, {"limit", -1}}, Json("text")}) {
    EXPECT_EQ(ok("list_sqlite_migrations", payload), ids);
  }
  // On a fresh context both the normal and the readonly lane report idle, with null method and
  // start time.
  EXPECT_EQ(ok("get_backend_worker_status"),
            Json::parse(R"({"busy":false,"method":null,"startedAtMs":null,
                           "readonlyBusy":false,"readonlyMethod":null,"readonlyStartedAtMs":null})"));
}

// An absolute XDG_DATA_HOME yields the database under the app's folder inside it. A relative
// XDG_DATA_HOME with HOME removed leaves no base, and the command must refuse with the fixed
// message.
TEST_F(Bodies, InitAppDatabaseReportsThePathUnderTheLocalDataFolder) {
  testing::TempDir data;
  {
    // The enclosing block ends this ScopedEnv before the second one for the same variable is
    // created.
    testing::ScopedEnv xdg("XDG_DATA_HOME", data.path().string());
    EXPECT_EQ(ok("init_app_database"),
              (Json{{"success", true}, {"path", (data.path() / "TalMoskStudio" / "app.db").string()}}));
  }
  testing::ScopedEnv xdg("XDG_DATA_HOME", "relative/data");
  testing::ScopedEnv home("HOME", std::nullopt);
  EXPECT_EQ(refused("init_app_database", Json::object()), "Local data directory unavailable.");
}

TEST_F(Bodies, LibraryEntriesAreStoredAndListed) {
  // The path "/nowhere/p1" does not exist, so the stored entry is flagged missingPath. No
  // projectType is given, so the reply carries the default "translation".
  const Json stored = ok("upsert_project_library_entry",
                         Json{{"entry", {{"projectId", "p1"}, {"path", "/nowhere/p1"}, {"displayName", "One"}}}});
  EXPECT_EQ(stored["success"], true);
  EXPECT_EQ(stored["entry"]["projectId"], "p1");
  EXPECT_EQ(stored["entry"]["missingPath"], true);
  EXPECT_EQ(stored["entry"]["projectType"], "translation");

  const Json listed = ok("list_project_library");
  ASSERT_EQ(listed["entries"].size(), 1u);
  EXPECT_EQ(listed["entries"][0]["displayName"], "One");

  // A present but null entry reaches the body and fails its projectId check. An absent entry fails
  // argument parsing before the body runs, giving the dispatcher's "invalid args" text naming both
  // the key and the command.
  EXPECT_EQ(refused("upsert_project_library_entry", Json{{"entry", nullptr}}), "projectId is required.");
  EXPECT_EQ(refused("upsert_project_library_entry", Json::object()),
            "invalid args `entry` for command `upsert_project_library_entry`: command upsert_project_library_entry "
            "missing required key entry");
}

TEST_F(Bodies, TheProfileIsReadSavedAndReset) {
  EXPECT_EQ(ok("get_local_user_profile_command"), (Json{{"success", true}, {"profile", nullptr}}));
  // A name of only spaces is refused, so whitespace counts as empty.
  EXPECT_EQ(refused("save_local_user_profile_command", Json{{"profile", {{"displayName", "  "}}}}),
            "Display name is required.");

  const Json saved = ok("save_local_user_profile_command", Json{{"profile", {{"displayName", "Ann"}}}});
  EXPECT_EQ(saved["profile"]["displayName"], "Ann");
  // Reading after a save returns exactly the profile object the save echoed.
  EXPECT_EQ(ok("get_local_user_profile_command")["profile"], saved["profile"]);

  EXPECT_EQ(ok("reset_local_user_profile_command"), (Json{{"success", true}}));
  EXPECT_EQ(ok("get_local_user_profile_command")["profile"], nullptr);
}

TEST_F(Bodies, RunTracesAreListedFiftyByDefault) {
  // The timestamps are the four-digit strings 1000 to 1054, so text order and numeric order agree.
  // run-54 is the newest and must come first.
  for (int index = 0; index < 55; ++index) {
    const std::string time = std::to_string(1000 + index);
    ASSERT_TRUE(db::record_run_trace(**db_, Json{{"runId", "run-" + std::to_string(index)},
                                                 {"projectId", "p"},
                                                 {"createdAt", time},
                                                 {"updatedAt", time}}));
  }
  const Json latest = ok("list_run_traces", Json{{"projectId", "p"}});
  ASSERT_EQ(latest["traces"].size(), 50u);
  EXPECT_EQ(latest["traces"][0]["runId"], "run-54");
  // A limit of -1 lifts the cap and returns all 55, while a null limit falls back to the default
  // of 50.
  EXPECT_EQ(ok("list_run_traces", Json{{"projectId", "p"}, {"limit", -1}})["traces"].size(), 55u);
  EXPECT_EQ(ok("list_run_traces", Json{{"projectId", "p"}, {"limit", nullptr}})["traces"].size(), 50u);
  EXPECT_EQ(ok("list_run_traces", Json{{"projectId", "other"}, {"limit", 2}})["traces"], Json::array());
  // A fractional limit is a type error at argument parsing, not a value the body rounds.
  EXPECT_EQ(refused("list_run_traces", Json{{"projectId", "p"}, {"limit", 2.5}}),
            "invalid args `limit` for command `list_run_traces`: invalid type: floating point `2.5`, expected i64");
}

// Each row describes one boolean switch: the command, the app_settings key it writes and the key
// it echoes in its reply.
struct SwitchCase {
  const char* command;
  const char* setting;
  const char* reply_key;
};

TEST_F(Bodies, LaunchSwitchesAreStoredAsTrueOrFalseAndEchoed) {
  const SwitchCase switches[] = {
      {"set_debug_full_run_traces_command", "debug_full_run_traces", "debugFullRunTraces"},
      {"set_native_chapter_production_command", "native_chapter_production", "nativeChapterProduction"},
      {"set_native_provider_http_command", "native_provider_http", "nativeProviderHttp"},
  };
  for (const SwitchCase& row : switches) {
    SCOPED_TRACE(row.command);
    // Setting true and then false leaves each setting at "false" for the refusal check below.
    for (const bool enabled : {true, false}) {
      EXPECT_EQ(ok(row.command, Json{{"enabled", enabled}}), (Json{{"success", true}, {row.reply_key, enabled}}));
      EXPECT_EQ(db::get_app_setting(**db_, row.setting).value(), enabled ? "true" : "false");
    }
    // The string "true" is rejected by type, and the stored value is still the "false" from the
    // loop, so a refused call writes nothing.
    EXPECT_EQ(refused(row.command, Json{{"enabled", "true"}}),
              std::string("invalid args `enabled` for command `") + row.command +
                  "`: invalid type: string \"true\", expected a boolean");
    EXPECT_EQ(db::get_app_setting(**db_, row.setting).value(), "false");
  }
}

// Project q gets four jobs, whose statuses include both lowercase "queued" and capitalised
// "Queued". Each createdAt ends in the digit of its id (j3 ends in 3), so creation order equals id
// order. All updatedAt values are equal, so a changed one shows which jobs a command touched.
class QueueJobs : public Bodies {
 protected:
  void SetUp() override {
    const std::pair<const char*, const char*> jobs[] = {
        {"j1", "queued"}, {"j2", "running"}, {"j3", "Queued"}, {"j4", "completed"}};
    for (const auto& [id, status] : jobs) {
      ASSERT_TRUE(db::record_queue_job(**db_, Json{{"jobId", id},
                                                   {"projectId", "q"},
                                                   {"chapterId", id},
                                                   {"status", status},
                                                   {"createdAt", std::string("2024-01-01T00:00:0") + id[1]},
                                                   {"updatedAt", "2024-01-01T00:00:00Z"}}));
    }
  }

  // Commands stamp updatedAt from this clock, so the tests expect the fixed millisecond string
  // "1700000000000".
  core::ManualClock clock_{core::SystemTime(std::chrono::milliseconds(1700000000000))};
  // pinned_ is declared after clock_, so clock_ exists when pinned_ is constructed from it.
  core::ScopedClock pinned_{clock_};
};

// An empty job object is echoed back unchanged, yet the stored row gains defaults: an empty
// projectId, task "translate" and status "queued". Project q then lists j1 through j4 by
// createdAt.
TEST_F(QueueJobs, UpsertEchoesTheArgumentAndListsInCreationOrder) {
  EXPECT_EQ(ok("upsert_queue_job", Json{{"job", Json::object()}}), (Json{{"success", true}, {"job", Json::object()}}));
  const Json defaults = ok("list_queue_jobs", Json{{"projectId", ""}})["jobs"];
  ASSERT_EQ(defaults.size(), 1u);
  EXPECT_EQ(defaults[0]["task"], "translate");
  EXPECT_EQ(defaults[0]["status"], "queued");

  const Json listed = ok("list_queue_jobs", Json{{"projectId", "q"}})["jobs"];
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(listed[0]["jobId"], "j1");
  EXPECT_EQ(listed[3]["jobId"], "j4");
}

// Only the exact lowercase "queued" matches, so just j1 is cancelled and stamped with the pinned
// time. "running" and "Queued" are left alone. An unknown project still succeeds, with zero jobs
// cancelled and an empty list.
TEST_F(QueueJobs, CancelTouchesExactlyTheQueuedJobs) {
  const Json answer = ok("cancel_queue_batch", Json{{"projectId", "q"}});
  EXPECT_EQ(answer["cancelled"], 1);
  ASSERT_EQ(answer["jobs"].size(), 1u);
  EXPECT_EQ(answer["jobs"][0]["jobId"], "j1");
  EXPECT_EQ(answer["jobs"][0]["status"], "cancelled");
  EXPECT_EQ(answer["jobs"][0]["updatedAt"], "1700000000000");

  const Json listed = ok("list_queue_jobs", Json{{"projectId", "q"}})["jobs"];
  EXPECT_EQ(listed[0]["status"], "cancelled");
  EXPECT_EQ(listed[1]["status"], "running");
  EXPECT_EQ(listed[2]["status"], "Queued");
  EXPECT_EQ(ok("cancel_queue_batch", Json{{"projectId", "nobody"}}),
            (Json{{"success", true}, {"cancelled", 0}, {"jobs", Json::array()}}));
}

TEST_F(QueueJobs, RecoverRequeuesRunningJobsAndClearKeepsOnlyActiveOnes) {
  // Only j2 is "running"; it becomes "queued" with the pinned time. j1 keeps its original
  // updatedAt, and the reply lists all four jobs.
  const Json recovered = ok("recover_queue_jobs", Json{{"projectId", "q"}});
  EXPECT_EQ(recovered["recovered"], 1);
  ASSERT_EQ(recovered["jobs"].size(), 4u);
  EXPECT_EQ(recovered["jobs"][1]["status"], "queued");
  EXPECT_EQ(recovered["jobs"][1]["updatedAt"], "1700000000000");
  EXPECT_EQ(recovered["jobs"][0]["updatedAt"], "2024-01-01T00:00:00Z");

  // After recovery, j1 and j2 are both lowercase "queued" and survive the clear.
  const Json cleared = ok("clear_queue_batch_history", Json{{"projectId", "q"}});
  EXPECT_EQ(cleared["deleted"], 2);  // "Queued" and "completed"
  ASSERT_EQ(cleared["jobs"].size(), 2u);
  EXPECT_EQ(cleared["jobs"][0]["jobId"], "j1");
  EXPECT_EQ(cleared["jobs"][1]["jobId"], "j2");
}

TEST_F(QueueJobs, AResultThatCannotBeWrittenAsJsonIsRefusedInsteadOfSent) {
  // The echoed job holds bytes that are not UTF-8; the store keeps them, as
  // the body's effects stay, but the page gets an error instead of a broken reply.
  const std::string refusal = refused("upsert_queue_job", Json{{"job", {{"jobId", "bad\xff"}}}});
  // rfind starting at position 0 only matches at the start, so this is a prefix test on the error
  // text.
  EXPECT_EQ(refusal.rfind("JSON error: ", 0), 0u) << refusal;
}

// The retired commands still parse their arguments. Valid ones get an ok reply carrying success
// false and the fixed refusal text. A badly typed items value fails parsing first. The job list
// stays at four, so nothing was run.
TEST_F(QueueJobs, RetiredQueueExecutionRefusesInItsReplyAfterItsArguments) {
  const Json refusal = {{"success", false}, {"error", batch_queue::kLegacyQueueExecutionRefusal}};
  EXPECT_EQ(ok("queue_run_batch", Json{{"projectId", "q"}, {"settings", nullptr}, {"items", Json::array()}}),
            refusal);
  EXPECT_EQ(ok("run_queue_job", Json{{"job", nullptr}, {"request", 1}}), refusal);
  EXPECT_EQ(refused("queue_run_batch", Json{{"projectId", "q"}, {"settings", nullptr}, {"items", "all"}}),
            "invalid args `items` for command `queue_run_batch`: invalid type: string \"all\", expected a sequence");
  EXPECT_EQ(ok("list_queue_jobs", Json{{"projectId", "q"}})["jobs"].size(), 4u);
}

// The projectId is trimmed, so the padded form reaches the same run. A run holds at most four
// slots. Aborting sets the cancel flag without resetting the in-flight count, and begin clears the
// flag again.
TEST_F(Bodies, BatchRunSlotsFollowTheRunsCancelFlag) {
  const std::string project = "batch-slots-project";
  const Json id = {{"projectId", project}};
  const Json padded = {{"projectId", "  " + project + "\n"}};
  EXPECT_EQ(ok("is_batch_queue_cancelled_command", id), (Json{{"success", true}, {"cancelled", false}}));
  EXPECT_EQ(ok("begin_batch_queue_run", id), (Json{{"success", true}}));
  for (int taken = 1; taken <= 4; ++taken) {
    // Odd turns use the plain id and even turns the padded one; together they reach inFlight 4, so
    // both forms share one counter.
    EXPECT_EQ(ok("acquire_batch_job_slot", taken % 2 ? id : padded),
              (Json{{"success", true}, {"acquired", true}, {"cancelled", false}, {"inFlight", taken}}));
  }
  // With four in flight, a fifth acquire is refused and the count stays at 4.
  EXPECT_EQ(ok("acquire_batch_job_slot", id),
            (Json{{"success", true}, {"acquired", false}, {"cancelled", false}, {"inFlight", 4}}));
  EXPECT_EQ(ok("release_batch_job_slot", padded), (Json{{"success", true}}));

  EXPECT_EQ(ok("abort_queue_batch", id), (Json{{"success", true}}));
  EXPECT_EQ(ok("is_batch_queue_cancelled_command", padded)["cancelled"], true);
  // After the abort, acquiring reports cancelled with inFlight 3, which is four acquired minus the
  // one released.
  EXPECT_EQ(ok("acquire_batch_job_slot", id),
            (Json{{"success", true}, {"acquired", false}, {"cancelled", true}, {"inFlight", 3}}));
  ok("begin_batch_queue_run", id);
  EXPECT_EQ(ok("is_batch_queue_cancelled_command", id)["cancelled"], false);

  for (const char* command : {"begin_batch_queue_run", "abort_queue_batch", "is_batch_queue_cancelled_command",
                              "acquire_batch_job_slot", "release_batch_job_slot"}) {
    // A whitespace-only id passes parsing and is refused by the body. A missing key fails parsing,
    // with the dispatcher's message format.
    EXPECT_EQ(refused(command, Json{{"projectId", " \t "}}), "projectId is required.") << command;
    EXPECT_EQ(refused(command, Json::object()), std::string("invalid args `projectId` for command `") + command +
                                                    "`: command " + command + " missing required key projectId");
  }
}

TEST_F(Bodies, AbortingAChapterProductionAlwaysSucceeds) {
  // A runId that was never started still reports aborted and echoes the runId.
  EXPECT_EQ(ok("abort_native_chapter_production_command", Json{{"runId", "never-started"}}),
            (Json{{"aborted", true}, {"runId", "never-started"}, {"success", true}}));
}

}  // namespace command_bodies_test
}  // namespace talmosk::shell
