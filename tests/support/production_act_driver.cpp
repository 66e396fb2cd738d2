// A chapter production driver process for the end-to-end tests of the act
// pass: it produces one chapter on an app.db of the test's choosing, through
// the real back-end worker and the mock provider server, so that a test can
// kill it half-way and let a second driver resume from the stored session.
//
//   tal-mosk-production-act-driver <app.db> <mock origin> start <chapter source text>
//   tal-mosk-production-act-driver <app.db> <mock origin> resume <session id>
//
// "start" builds a batch session of project "p1", chapter "ch1" (English to
// Burmese, cloud settings whose key is read from an in-memory credential
// store holding the mock's key, a small probed context window) and prints
// "session <id>" once the run stops at its first act; "resume" loads the
// stored session, which must wait for its act. Both then run the act pass and
// print "result <json>" or "error <text>". Exit 0 after a result, 1 otherwise.
//
// The compile, act and segment act nodes are the real ones. TEST STAND-INS:
// every other node body is a stub here (it records its two milestones, and
// merge_segments joins the slice texts), because those nodes are built
// elsewhere; nothing else of the chain is stubbed.
#include <iostream>
#include <string>

#include "core/json.hpp"
#include "db/app_db.hpp"
#include "db/design_sessions.hpp"
#include "platform/credential_store.hpp"
#include "platform/memory_credential_store.hpp"
#include "production_graph/act_provider/act_provider_pass.hpp"
#include "production_graph/nodes/act_nodes.hpp"
#include "production_graph/orchestrator/production_nodes.hpp"
#include "production_graph/orchestrator/production_persistence.hpp"
#include "production_graph/orchestrator/production_session.hpp"
#include "provider/client/catalog.hpp"

namespace {

using talmosk::core::Json;
namespace pg = talmosk::production_graph;

// Stand-in bodies for the nodes this driver does not own.
void install_driver_stand_in_bodies() {
  for (std::size_t i = 0; i < pg::kProductionNodeCount; ++i) {
    const auto node = static_cast<pg::ProductionNodeId>(i);
    pg::set_production_node_body(node, [node](talmosk::db::AppDb&, pg::ProductionGraphState& state, const Json&) {
      pg::record_production_node_milestone(state, node, pg::ProductionTraceMilestoneStatus::started);
      if (node == pg::ProductionNodeId::merge_segments) {
        pg::ProductionActState act;
        act.ok = true;
        act.translation = "";
        for (const auto& result : state.production_loop.segment_results) {
          *act.translation += (act.translation->empty() ? "" : "\n\n") + result.text;
        }
        act.debug = Json{{"segmentMerge", Json::object()}};
        state.act = act;
      }
      pg::record_production_node_milestone(state, node, pg::ProductionTraceMilestoneStatus::completed, "stand-in");
      return talmosk::core::Result<void>{};
    });
  }
  pg::install_act_node_bodies();
}

talmosk::core::Result<Json> start_session(talmosk::db::AppDb& db, const std::string& source) {
  auto registered = db.with_connection([](talmosk::db::Connection& c) -> talmosk::core::Result<void> {
    auto done = c.execute(
        "INSERT OR IGNORE INTO supervisor_runs (parent_run_id, child_graph_kind, created_at, updated_at) "
        "VALUES ('driver-parent', 'production', '1', '1')");
    if (!done) return talmosk::core::fail(done.error());
    return {};
  });
  if (!registered) return talmosk::core::fail(registered.error());
  pg::DesignSessionStartRequest start;
  start.project_id = "p1";
  start.entry_surface = "batch";
  start.scope_chapter_ids = {"ch1"};
  start.production_act_request =
      Json{{"task", "translate"},
           {"request",
            {{"chapterId", "ch1"},
             {"sourceText", source},
             {"languageFrom", "English"},
             {"languageTo", "Burmese"},
             {"supervisorParentRunId", "driver-parent"},
             {"settings",
              {{"openaiSecretRef", "openai:default"},
               {"modelId", "gpt-test"},
               {"providerRetry", {{"maxAttempts", 1}}},
               {"probedContextWindowTokens", 500}}}}}};
  return pg::start_production_design_session(db, start);
}

talmosk::core::Result<Json> stored_step_result(talmosk::db::AppDb& db, const std::string& session_id) {
  auto row = talmosk::db::get_design_session_row(db, session_id);
  if (!row) return talmosk::core::fail(row.error());
  auto state = pg::parse_production_graph_state(row->at("state"));
  if (!state) return talmosk::core::fail("Design session state is not production graph state.");
  return pg::save_deferred_production_state(*state);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: tal-mosk-production-act-driver <app.db> <mock origin> start|resume <arg>\n";
    return 2;
  }
  const std::string mode = argv[3];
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
  install_driver_stand_in_bodies();

  talmosk::core::Result<Json> step;
  if (mode == "start") {
    step = start_session(**db, argv[4]);
  } else {
    step = stored_step_result(**db, argv[4]);
  }
  if (!step) {
    std::cout << "error " << step.error() << std::endl;
    return 1;
  }
  std::cout << "session " << step->at("state").at("sessionId").get<std::string>() << std::endl;
  auto result = pg::run_design_production_act_with_provider(**db, std::nullopt, *step);
  if (!result) {
    std::cout << "error " << result.error() << std::endl;
    return 1;
  }
  std::cout << "result " << result->dump() << std::endl;
  return 0;
}
