// What the proposal, bundle, batch and corpus commands send and answer, and
// how they fail, against the scriptable test worker (which echoes each
// request, or follows the steps a payload carries).
#include <gtest/gtest.h>

#include "project_host/files/project_read_cache.hpp"
#include "support/proposal_worker_fixture.hpp"
#include "runtime/read_scope_revision.hpp"
#include "support/build_paths.hpp"

namespace talmosk::testing {
namespace forwarding_test {

using core::Json;

// Each test gets these environment settings for its own lifetime. They are set before the project
// is made, because members initialise in declaration order. The first makes the commands start the
// scriptable test worker. project_ holds the path of a project whose id is proj-f.
class ForwardingTest : public ProposalWorkerTest {
 protected:
  ScopedEnv test_worker_{"TAL_MOSK_BACKEND_EXE", talmosk::testing::test_worker_path()};
  ScopedEnv retrieve_{"TAL_MOSK_INTERNAL_RETRIEVE", "1"};
  std::string project_ = make_project("p", "proj-f");
};

// One row per forwarded command. method is the name the worker echoes back. has_dry_run means a
// dryRun key is forwarded, as false when it is null. enveloped means the echo sits under result,
// beside success true. refreshes_caches means the project's read-scope revision rises by exactly
// one.
struct ForwardedCommand {
  const char* command;
  const char* method;
  bool has_dry_run;
  bool enveloped;
  bool refreshes_caches;
};

constexpr ForwardedCommand kCommands[] = {
    {"get_proposal_storage_migration_info_command", "get_proposal_storage_migration_info", false, false, false},
    {"plan_proposal_storage_migration_command", "plan_proposal_storage_migration", false, false, false},
    {"migrate_proposal_storage_command", "migrate_proposal_storage", true, true, true},
    {"export_pending_proposals_bundle_command", "export_pending_proposals_bundle", false, true, false},
    {"import_pending_proposals_bundle_command", "import_pending_proposals_bundle", true, true, true},
};

TEST_F(ForwardingTest, EachCommandSendsItsParamsAndShapesItsReply) {
  // Spaces around the path survive into the forwarded payload, while the revision read on the
  // unpadded path still rises for the refreshing commands.
  const std::string padded = " " + project_ + " ";
  for (const ForwardedCommand& c : kCommands) {
    SCOPED_TRACE(c.command);
    const std::uint64_t revision = runtime::project_read_scope_revision(project_);
    // A null dryRun is forwarded as false only by the commands that take it; the others drop the
    // key, so their payload is just projectPath.
    const Json reply = ok(c.command, {{"projectPath", padded}, {"dryRun", nullptr}});
    const Json& echo = c.enveloped ? reply["result"] : reply;
    if (c.enveloped) {
      EXPECT_EQ(reply["success"], true);
    }
    EXPECT_EQ(echo["method"], c.method);
    Json params = {{"projectPath", padded}};
    if (c.has_dry_run) params["dryRun"] = false;
    EXPECT_EQ(echo["payload"], params);
    EXPECT_EQ(runtime::project_read_scope_revision(project_), revision + (c.refreshes_caches ? 1 : 0));
  }
  // A dry run refreshes the caches all the same.
  const std::uint64_t revision = runtime::project_read_scope_revision(project_);
  const Json reply = ok("import_pending_proposals_bundle_command", {{"projectPath", project_}, {"dryRun", true}});
  EXPECT_EQ(reply["result"]["payload"]["dryRun"], true);
  EXPECT_EQ(runtime::project_read_scope_revision(project_), revision + 1);
}

TEST_F(ForwardingTest, AWorkerFailureIsTheErrorAndLeavesTheCachesAlone) {
  // A nopong ping makes the worker fail its health check for as long as this guard lives.
  ScopedEnv refusing{"TAL_MOSK_TEST_WORKER_PING", "nopong"};
  // Reading project.json through the host's read cache first gives the unchanged revision at the
  // end something to show: no failing command bumped it.
  ASSERT_TRUE(project_host::read_project_json_file(project_, "project.json"));
  const std::uint64_t revision = runtime::project_read_scope_revision(project_);
  for (const ForwardedCommand& c : kCommands) {
    EXPECT_EQ(invoke(c.command, {{"projectPath", project_}}).error(), "Backend worker failed health check.")
        << c.command;
  }
  // The batch and corpus commands fail with the same health-check text as the five table commands.
  EXPECT_EQ(invoke("queue_prepare_batch", {{"payload", nullptr}}).error(), "Backend worker failed health check.");
  EXPECT_EQ(invoke("export_dev_traces_for_corpus_command", {{"projectId", "p"}}).error(),
            "Backend worker failed health check.");
  EXPECT_EQ(runtime::project_read_scope_revision(project_), revision);
}

// A string dryRun, a missing projectPath and a missing payload each give an error naming the
// argument. It is checked by substring, since the message holds more text.
TEST_F(ForwardingTest, ArgumentErrorsSendNothing) {
  EXPECT_NE(invoke("migrate_proposal_storage_command", {{"projectPath", project_}, {"dryRun", "yes"}}).error().find(
                "invalid args `dryRun`"),
            std::string::npos);
  EXPECT_NE(invoke("import_pending_proposals_bundle_command", Json::object()).error().find("invalid args `projectPath`"),
            std::string::npos);
  EXPECT_NE(invoke("queue_prepare_batch", Json::object()).error().find("invalid args `payload`"), std::string::npos);
}

// Wraps a result in a one-step script that tells the test worker to answer ok with it.
Json steps(Json result) { return Json{{"steps", Json::array({Json{{"do", "ok"}, {"result", std::move(result)}}})}}; }

TEST_F(ForwardingTest, QueuePreparationUnwrapsTheWorkersEnvelope) {
  struct Case {
    Json payload;
    std::optional<std::string> error;
  };
  const Json good = {{"success", true}, {"jobs", Json::array()}};
  // On success true the worker's envelope comes back whole. On success false the answer is the
  // trimmed error, else the trimmed detail, else Request failed. A non-boolean success counts as
  // missing. A worker error step gives its own text, or Unknown backend error when it has none.
  const Case cases[] = {
      {steps(good), std::nullopt},
      {steps({{"success", false}}), "Request failed."},
      {steps({{"success", false}, {"error", "  "}, {"detail", " worker detail "}}), "worker detail"},
      {steps({{"success", false}, {"error", " no chapters "}}), "no chapters"},
      {steps({{"success", "true"}}), "Invalid studio IPC envelope: success flag missing."},
      {Json{{"steps", Json::array({Json{{"do", "error"}, {"error", "worker broke"}}})}}, "worker broke"},
      {Json{{"steps", Json::array({Json{{"do", "error"}}})}}, "Unknown backend error."},
      // A null payload reaches the worker, whose echo carries no success flag.
      {nullptr, "Invalid studio IPC envelope: success flag missing."},
  };
  for (const Case& c : cases) {
    const auto answer = invoke("queue_prepare_batch", {{"payload", c.payload}});
    if (c.error) {
      // A success turns into the word answered here, so it can never equal an expected error.
      EXPECT_EQ(answer ? "answered" : answer.error(), *c.error) << c.payload.dump();
    } else {
      EXPECT_EQ(answer ? *answer : Json(answer.error()), good);
    }
  }
}

TEST_F(ForwardingTest, TheCorpusExportSendsTracesAndFilters) {
  // A missing filters and a null filters both reach the worker as an empty object, beside an empty
  // traces array.
  for (const Json& args : {Json{{"projectId", "p"}}, Json{{"projectId", "p"}, {"filters", nullptr}}}) {
    const Json reply = ok("export_dev_traces_for_corpus_command", args);
    EXPECT_EQ(reply["method"], "export_dev_traces_for_corpus");
    EXPECT_EQ(reply["payload"], (Json{{"filters", Json::object()}, {"traces", Json::array()}}));
  }
  const Json reply = ok("export_dev_traces_for_corpus_command", {{"projectId", "p"}, {"filters", {{"task", "x"}}}});
  EXPECT_EQ(reply["payload"]["filters"], (Json{{"task", "x"}}));
}

}  // namespace forwarding_test
}  // namespace talmosk::testing
