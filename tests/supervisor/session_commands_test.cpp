// The maintenance and intake session commands through the command surface.
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "support/command_surface_fixture.hpp"

namespace talmosk::supervisor {
namespace session_commands_test {

using core::Json;

// start builds a base payload for project p1 and merges extra over it, so keys in extra replace
// the defaults. resume sends a state and an entry node.
class MaintenanceSessions : public testing::CommandSurfaceTest {
 protected:
  Json start(Json extra = Json::object()) {
    Json payload{{"projectId", "p1"}, {"projectPath", "/tmp/p1"}, {"chapterIds", Json::array({"c1"})}};
    payload.update(extra);
    return ok("start_maintenance_session_command", std::move(payload));
  }
  Json resume(const Json& state, const char* entry) {
    return ok("resume_maintenance_session_command", Json{{"state", state}, {"entryNode", entry}});
  }
};

// A fresh session stops at await_extract_provider with an empty pending extract request. That stop
// is why needsExtractFinalize is true.
TEST_F(MaintenanceSessions, ASessionWaitsForTheExtractionThenTheRepairThenCompletes) {
  const Json started = start();
  EXPECT_EQ(started.at("nativeMaintenanceSessionEnabled"), true);
  EXPECT_EQ(started.at("result"), Json::parse(R"({"ok":true,"needsExtractFinalize":true,"needsRepairFinalize":false,
      "repairRetries":0,"state":{"session_id":"maintenance-p1","project_id":"p1","status":"running",
      "current_node":"await_extract_provider","pending_extract_provider":{},"pending_repair_provider":null,
      "repair_retries":0,"abort_requested":false}})"));
  // The mode, the path and the chapter ids change nothing; blanks count as no parent run.
  const Json other = start(Json{{"mode", "repair"}, {"chapterIds", Json::array()}, {"supervisorParentRunId", "  "},
                                {"settings", {{"aiProvider", "local"}}}});
  EXPECT_EQ(other, started);

  // Processing the extract output starts the first repair round: the retry count goes from 0 to 1
  // and the session waits for the repair provider.
  const Json repair_wait = resume(started.at("result").at("state"), "process_extract_output").at("result");
  EXPECT_EQ(repair_wait.at("needsRepairFinalize"), true);
  EXPECT_EQ(repair_wait.at("repairRetries"), 1);
  EXPECT_EQ(repair_wait.at("state").at("current_node"), "await_repair_provider");
  EXPECT_EQ(repair_wait.at("state").at("pending_repair_provider"), Json::object());

  const Json done = resume(repair_wait.at("state"), "process_repair_output").at("result");
  EXPECT_EQ(done.at("state").at("status"), "completed");
  EXPECT_EQ(done.at("state").at("current_node"), "complete");
  EXPECT_EQ(done.at("needsExtractFinalize"), false);
  EXPECT_EQ(done.at("needsRepairFinalize"), false);
}

// Each patch is merged into the freshly started state before resuming from the entry node. A retry
// count already at 3 skips the repair and completes. An "interrupted" status is kept while the
// node still advances. Failed, cancelled or abort-requested states stop at the entry node without
// running it, and an abort request turns the status to cancelled.
TEST_F(MaintenanceSessions, RunsFromEachEntryNodeByTheTable) {
  const Json fresh = start().at("result").at("state");
  struct Case {
    const char* patch;  // merged into the started state
    const char* entry;
    const char* status;
    const char* node;
    int retries;
  };
  const Case cases[] = {
      {R"({})", "apply_extract", "running", "await_repair_provider", 1},
      {R"({"repair_retries":3})", "process_extract_output", "completed", "complete", 3},
      {R"({})", "apply_repair", "completed", "complete", 0},
      {R"({"status":"interrupted"})", "process_extract_output", "interrupted", "await_repair_provider", 1},
      {R"({"status":"interrupted"})", "process_repair_output", "completed", "complete", 0},
      {R"({"status":"failed"})", "apply_repair", "failed", "apply_repair", 0},
      {R"({"status":"cancelled","abort_requested":true})", "process_repair_output", "cancelled",
       "process_repair_output", 0},
      {R"({"abort_requested":true})", "process_extract_output", "cancelled", "process_extract_output", 0},
      {R"({"pending_extract_provider":{"provider_round_messages":[1]}})", "apply_extract", "running",
       "await_repair_provider", 1},
  };
  for (const Case& c : cases) {
    Json state = fresh;
    state.update(Json::parse(c.patch));
    const Json result = resume(state, c.entry).at("result");
    EXPECT_EQ(result.at("state").at("status"), c.status) << c.patch << " " << c.entry;
    EXPECT_EQ(result.at("state").at("current_node"), c.node) << c.patch << " " << c.entry;
    EXPECT_EQ(result.at("repairRetries"), c.retries) << c.patch << " " << c.entry;
    // ok is false only for a failed status.
    EXPECT_EQ(result.at("ok"), std::string(c.status) != "failed") << c.patch;
    // Every resume clears the pending extract request to null, even when it was the starting
    // point.
    EXPECT_EQ(result.at("state").at("pending_extract_provider"), Json()) << c.patch << " " << c.entry;
  }
}

TEST_F(MaintenanceSessions, StateAndEntryErrorsAndTheWorkerPayload) {
  const Json fresh = start().at("result").at("state");
  // Wait nodes and complete are not valid entry nodes. Names are matched exactly, with no trimming
  // and no case folding.
  for (const char* entry : {"await_repair_provider", "complete", "Process_extract_output", " process_extract_output"}) {
    EXPECT_EQ(refused("resume_maintenance_session_command", (Json{{"state", fresh}, {"entryNode", entry}})),
              std::string("invalid maintenance resume entry node: ") + entry);
  }
  EXPECT_EQ(refused("resume_maintenance_session_command", (Json{{"state", Json::object()}, {"entryNode", "x"}})),
            "invalid maintenance state: missing field `session_id`");
  EXPECT_EQ(refused("abort_maintenance_session_command", (Json{{"state", Json::array({"s", "p"})}})),
            "invalid maintenance state: invalid length 2, expected struct MaintenanceGraphState with 9 elements");
  // repair_retries must be a non-negative integer that fits in 32 bits; 4294967296 is 2^32, one
  // past the largest allowed value.
  for (const Json& retries : {Json(-1), Json(1.5), Json(4294967296LL)}) {
    Json state = fresh;
    state["repair_retries"] = retries;
    EXPECT_NE(refused("abort_maintenance_session_command", (Json{{"state", state}})).find("invalid maintenance state: "),
              std::string::npos);
  }
  Json status = fresh;
  status["status"] = "paused";
  // An unknown status is refused, and the error message lists `cancelled` among the accepted
  // values.
  EXPECT_NE(refused("abort_maintenance_session_command", (Json{{"state", status}})).find("`cancelled`"),
            std::string::npos);

  // The nine-element array form reads like the object; the payload travels unchanged.
  const Json as_array = Json::array({"maintenance-p1", "p1", "running", nullptr, nullptr, nullptr, 0, false, "payload"});
  const Json resumed = resume(as_array, "apply_repair").at("result").at("state");
  EXPECT_EQ(resumed.at("worker_payload"), "payload");
  // A null worker payload is left out of the resumed state entirely rather than written as null.
  Json with_null = fresh;
  with_null["worker_payload"] = nullptr;
  EXPECT_FALSE(resume(with_null, "apply_repair").at("result").at("state").contains("worker_payload"));
}

// Aborting only sets the status and the abort flag. The node stays at the extract wait, so
// needsExtractFinalize is still true.
TEST_F(MaintenanceSessions, AbortMarksTheStateOnly) {
  const Json aborted = ok("abort_maintenance_session_command", Json{{"state", start().at("result").at("state")}});
  EXPECT_EQ(aborted.size(), 2u);  // success and result only
  const Json& result = aborted.at("result");
  EXPECT_EQ(result.at("ok"), true);
  EXPECT_EQ(result.at("needsExtractFinalize"), true);
  EXPECT_EQ(result.at("state").at("status"), "cancelled");
  EXPECT_EQ(result.at("state").at("abort_requested"), true);
  EXPECT_EQ(result.at("state").at("current_node"), "await_extract_provider");
}

// A cloud provider profile needs a parent run id that was recorded by a dispatched hand-off. A
// local profile, as in the first test, needs none.
TEST_F(MaintenanceSessions, CloudSettingsNeedARecordedParentRun) {
  const Json cloud{{"aiProvider", "openai"}};
  EXPECT_EQ(refused("start_maintenance_session_command",
                    (Json{{"projectId", "p1"}, {"projectPath", "/p"}, {"chapterIds", Json::array()}, {"settings", cloud}})),
            "SEC_SUPERVISOR_PARENT_RUN_REQUIRED: supervisorParentRunId is required for cloud provider profiles.");
  EXPECT_EQ(refused("start_maintenance_session_command",
                    (Json{{"projectId", "p1"}, {"projectPath", "/p"}, {"chapterIds", Json::array()}, {"settings", cloud},
                         {"supervisorParentRunId", "nobody"}})),
            "SEC_SUPERVISOR_PARENT_RUN_UNKNOWN: supervisorParentRunId is not registered.");
  const Json handoff = ok("dispatch_supervisor_handoff_command",
                          Json{{"input", Json::parse(R"({"entryPoint":"worldExtractionLaunch","readiness":{},
                                                         "scope":{"projectId":"p1","maintenanceTask":"extract"}})")}});
  // The parent run id is trimmed before the lookup.
  const Json started = start(Json{{"settings", cloud}, {"supervisorParentRunId", " " + handoff.at("parentRunId").get<std::string>()}});
  EXPECT_EQ(started.at("result").at("needsExtractFinalize"), true);
  // The session id is "maintenance-" followed by the project id, even when that id is empty.
  const Json unnamed = start(Json{{"projectId", ""}});
  EXPECT_EQ(unnamed.at("result").at("state").at("session_id"), "maintenance-");
}

class IntakeSessions : public testing::CommandSurfaceTest {};

// Starting an intake session runs straight to completion. The project id is kept untrimmed, and
// the parent run id is not looked up.
TEST_F(IntakeSessions, StartRunsToCompletionAndResumeFollowsTheEntryRule) {
  const Json started = ok("start_intake_session_command",
                          Json{{"projectId", " p "}, {"projectPath", "/x"}, {"manuscriptPath", "/x/book.md"},
                               {"chunkSize", 9}, {"supervisorParentRunId", "unchecked"}});
  EXPECT_EQ(started, Json::parse(R"({"success":true,"nativeIntakeSessionEnabled":true,"result":{"ok":true,
      "progress":{"processedChunks":1,"totalChunks":1},"state":{"session_id":"intake- p ","project_id":" p ",
      "status":"completed","current_node":"complete","total_chunks":1,"processed_chunks":1,"abort_requested":false}}})"));

  const Json running = Json::parse(R"({"session_id":"s","project_id":"p","status":"running","current_node":null,
      "total_chunks":5,"processed_chunks":2,"abort_requested":false,"worker_payload":{"k":1},"extra":true})");
  struct Case {
    const char* entry;
    const char* patch;
    const char* status;
    const char* node;
    int processed;
    int total;
  };
  // process_chunks, plan_chunks and unknown names all mark every chunk processed (2 of 5 becomes 5
  // of 5). write_chapter_index leaves the count alone. Names are matched case-sensitively, so
  // "Write_chapter_index" acts like an unknown node. Cancelled, failed or abort-requested states
  // stop at the entry node, and the worker payload is carried through in every case.
  const Case cases[] = {
      {"process_chunks", "{}", "completed", "complete", 5, 5},
      {"plan_chunks", "{}", "completed", "complete", 5, 5},
      {"no such node", "{}", "completed", "complete", 5, 5},
      {"write_chapter_index", "{}", "completed", "complete", 2, 5},
      {"Write_chapter_index", "{}", "completed", "complete", 5, 5},
      {"process_chunks", R"({"total_chunks":0,"processed_chunks":0})", "completed", "complete", 0, 0},
      {"process_chunks", R"({"status":"cancelled"})", "cancelled", "process_chunks", 2, 5},
      {"write_chapter_index", R"({"status":"failed"})", "failed", "write_chapter_index", 2, 5},
      {"process_chunks", R"({"abort_requested":true})", "cancelled", "process_chunks", 2, 5},
  };
  for (const Case& c : cases) {
    Json state = running;
    state.update(Json::parse(c.patch));
    const Json result =
        ok("resume_intake_session_command", Json{{"state", state}, {"entryNode", c.entry}}).at("result");
    EXPECT_EQ(result.at("state").at("status"), c.status) << c.entry << c.patch;
    EXPECT_EQ(result.at("state").at("current_node"), c.node) << c.entry << c.patch;
    EXPECT_EQ(result.at("progress"), (Json{{"processedChunks", c.processed}, {"totalChunks", c.total}}))
        << c.entry << c.patch;
    EXPECT_EQ(result.at("ok"), std::string(c.status) != "failed");
    EXPECT_EQ(result.at("state").at("worker_payload"), (Json{{"k", 1}}));
  }
}

TEST_F(IntakeSessions, AbortCancelsAnyStatusAndBadStatesAreRefused) {
  // The intake array form has eight elements and no pending providers. Aborting even a failed
  // state sets it to cancelled without moving its node.
  const Json failed = Json::array({"s", "p", "failed", "complete", 1, 1, false, nullptr});
  const Json aborted = ok("abort_intake_session_command", Json{{"state", failed}});
  EXPECT_EQ(aborted.size(), 2u);
  EXPECT_EQ(aborted.at("result").at("ok"), true);
  EXPECT_EQ(aborted.at("result").at("state").at("status"), "cancelled");
  EXPECT_EQ(aborted.at("result").at("state").at("current_node"), "complete");
  EXPECT_FALSE(aborted.at("result").at("state").contains("worker_payload"));

  // total_chunks is required even though resuming would set the processed count from it.
  EXPECT_EQ(refused("resume_intake_session_command",
                    (Json{{"state", Json::parse(R"({"session_id":"s","project_id":"p","status":"running",
                                                   "processed_chunks":0,"abort_requested":false})")},
                         {"entryNode", "process_chunks"}})),
            "invalid intake state: missing field `total_chunks`");
  EXPECT_EQ(refused("abort_intake_session_command", (Json{{"state", "s"}})),
            "invalid intake state: invalid type: string \"s\", expected struct IntakeGraphState");
}

}  // namespace session_commands_test
}  // namespace talmosk::supervisor
