// A chapter production driver process for the end-to-end tests of chapter
// production: it produces one chapter on an app.db and a project folder of
// the test's choosing, with every real node body, through the real back-end
// worker and the mock provider server, so that a test can kill it half-way
// and let a second driver resume from the stored session.
//
//   tal-mosk-production-act-driver <app.db> <mock origin> start <project folder> <anchor id>
//   tal-mosk-production-act-driver <app.db> <mock origin> resume <session id>
//
// "start" registers the supervisor parent run "driver-parent" and starts a
// batch session of project "p1", chapter "ch1" of the folder (its source
// read from the folder's chapter store; English to Burmese; host retrieval,
// which a first translation runs when the goal names a design anchor; an
// OpenAI chat-completions profile whose key is read from an in-memory
// credential store holding the mock's key; a small probed context window so
// the worker cuts the chapter into slices) and prints "session <id>" once the
// run stops at its first act; "resume" loads the stored session, which must
// wait for its act. Both then run the act pass and print "result <json>" or
// "error <text>". Exit 0 after a result, 1 otherwise.
//
// "resume" takes the studio's resume of a stored session, so the session may
// have been left at any point: waiting for its act, between two checkpoints,
// or ended.
//
// TAL_MOSK_DRIVER_EXIT_AT names a kill point: the driver ends at once (exit
// 9, nothing cleaned up, like a kill) when the run reports that it begins
// that node ("<nodeId>": "act_segment" in the start phase right after
// plan_segments, "merge_segments" right after the last slice's answer was
// stored) or that the act pass begins its n-th act ("act@<n>", 1-based: the
// slices before it answered and stored, the n-th not yet asked for).
//
// Nothing of the chain is stubbed: the node bodies are the ones the studio
// installs. The gold-sample warehouse is whatever GOLD_SAMPLE_DB_PATH names
// (a warehouse that cannot answer counts as no exemplars).
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <iostream>
#include <string>

#include "core/json.hpp"
#include "db/app_db.hpp"
#include "platform/credential_store.hpp"
#include "platform/memory_credential_store.hpp"
#include "production_graph/act_provider/act_provider_pass.hpp"
#include "production_graph/act_provider/production_resume.hpp"
#include "production_graph/nodes/production_node_bodies.hpp"
#include "production_graph/orchestrator/production_session.hpp"
#include "project_host/chapters/chapter_store.hpp"
#include "provider/client/catalog.hpp"

namespace {

using talmosk::core::Json;
namespace pg = talmosk::production_graph;

constexpr const char* kDriverProjectId = "p1";
constexpr const char* kDriverChapterId = "ch1";
constexpr const char* kDriverParentRun = "driver-parent";

talmosk::core::Result<std::string> chapter_source(const std::string& project_path) {
  auto rows = talmosk::project_host::load_chapter_rows_by_ids(project_path, {kDriverChapterId});
  if (!rows) return talmosk::core::fail(rows.error());
  if (!rows->is_array() || rows->empty()) return talmosk::core::fail("driver: chapter ch1 is not in the project.");
  return talmosk::core::string_at(rows->front(), "original").value_or("");
}

talmosk::core::Result<Json> start_session(talmosk::db::AppDb& db, const std::string& project_path,
                                          const std::string& anchor_id) {
  auto source = chapter_source(project_path);
  if (!source) return talmosk::core::fail(source.error());
  auto registered = db.with_connection([](talmosk::db::Connection& c) -> talmosk::core::Result<void> {
    auto done = c.execute(
        "INSERT OR IGNORE INTO supervisor_runs (parent_run_id, child_graph_kind, created_at, updated_at) "
        "VALUES ('driver-parent', 'production', '1', '1')");
    if (!done) return talmosk::core::fail(done.error());
    return {};
  });
  if (!registered) return talmosk::core::fail(registered.error());
  pg::DesignSessionStartRequest start;
  start.project_id = kDriverProjectId;
  start.entry_surface = "batch";
  start.scope_chapter_ids = {kDriverChapterId};
  start.anchor_ids = {anchor_id};
  start.production_act_request =
      Json{{"task", "translate"},
           {"request",
            {{"projectPath", project_path},
             {"chapterId", kDriverChapterId},
             {"chapterNumber", 1},
             {"sourceText", *source},
             {"languageFrom", "English"},
             {"languageTo", "Burmese"},
             {"supervisorParentRunId", kDriverParentRun},
             {"productionLoopRunOptions", {{"preRetrieve", "host"}}},
             {"settings",
              {{"aiProvider", "api"},
               {"apiService", "openai"},
               {"providerProfileId", "openai:v1"},
               {"openaiSecretRef", "openai:default"},
               {"modelId", "gpt-test"},
               {"providerRetry", {{"maxAttempts", 1}}},
               {"probedContextWindowTokens", 500}}}}}};
  return pg::start_production_design_session(db, start);
}

// The progress sink of the kill point, when one is named. It also prints
// "progress <point>" for each point it passes, so a test can see where a run
// went.
std::optional<pg::ProductionProgressSink> kill_point_sink() {
  const char* named = std::getenv("TAL_MOSK_DRIVER_EXIT_AT");
  if (named == nullptr || *named == '\0') return std::nullopt;
  const std::string point = named;
  auto acts = std::make_shared<int>(0);
  return pg::ProductionProgressSink([point, acts](std::string_view, const Json& payload) {
    // The act pass says "waiting" for the model, naming its node, right before each request; the graph's own
    // nodes report "in_progress", and its halts wait without a node.
    std::string passed = payload.value("nodeId", "");
    if (passed.empty()) return;
    if (payload.value("status", "") == "waiting" && payload.value("step", "") == "provider_wait") {
      passed = "act@" + std::to_string(++*acts);
    }
    std::cout << "progress " << passed << std::endl;
    if (passed == point) _exit(9);
  });
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 3 ? argv[3] : "";
  if (!((mode == "start" && argc == 6) || (mode == "resume" && argc == 5))) {
    std::cerr << "usage: tal-mosk-production-act-driver <app.db> <mock origin> start <project> <anchor id> | "
                 "resume <session id>\n";
    return 2;
  }
  talmosk::platform::MemoryCredentialStore store;
  const talmosk::platform::ScopedCredentialStore scoped_store(store);
  auto entry = talmosk::platform::open_credential_entry(talmosk::platform::kCredentialService, "openai:default");
  if (!entry || !store.write_secret(*entry, "sk-mock-openai")) return 1;
  const talmosk::provider::ScopedCloudApiBaseUrls origins(argv[2], argv[2]);
  auto db = talmosk::db::open_app_db_at(argv[1]);
  if (!db) {
    std::cout << "error " << db.error() << std::endl;
    return 1;
  }
  pg::install_production_node_bodies();
  const std::optional<pg::ProductionProgressSink> progress = kill_point_sink();
  std::optional<pg::ScopedProductionProgressSink> scope;
  if (progress) scope.emplace(*progress);

  talmosk::core::Result<Json> result = talmosk::core::fail("driver: nothing ran");
  if (mode == "start") {
    auto step = start_session(**db, argv[4], argv[5]);
    if (!step) {
      std::cout << "error " << step.error() << std::endl;
      return 1;
    }
    std::cout << "session " << step->at("state").at("sessionId").get<std::string>() << std::endl;
    result = pg::run_design_production_act_with_provider(**db, progress, *step);
  } else {
    std::cout << "session " << argv[4] << std::endl;
    result = pg::resume_production_session_with_provider(**db, progress, argv[4]);
  }
  if (!result) {
    std::cout << "error " << result.error() << std::endl;
    std::cerr << "tal-mosk-production-act-driver: " << result.error() << std::endl;
    return 1;
  }
  std::cout << "result " << result->dump() << std::endl;
  if (result->value("ok", false) != true) std::cerr << "tal-mosk-production-act-driver: " << result->dump() << std::endl;
  return 0;
}
