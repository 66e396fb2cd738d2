// One retrieve round of a design session's production run, host time only:
// the fake provider answers at once (no delay), and the round's retrieve
// finalize loads the stored session, applies the answer, writes its
// checkpoint and saves the state, on a state that holds a World Bible of
// about 1 MB. Beside it, in the same run, the floor: the same state
// serialised and its session row written once. The floor runs once before
// each round, under the same machine load as the round beside it, into a
// database of its own: writes to one database share its log, and whichever
// commit fills the log pays for copying every write since into the database
// file, so a floor written beside the rounds would have the rounds pay for
// copying the floor's megabyte. Like the round's, the floor's state gains a
// milestone before each write: a row rewritten with the very bytes it holds
// costs SQLite little more than a compare (a same-size overwrite writes only
// the pages that differ), which is not what writing a changed state costs.
// Counters: `floorMs` (the floor's mean) and `floorRatio` (the rounds' total
// over the floors' total; the goal is at most 3); `firstFloorMs` and
// `firstFloorRatio` compare with five writes of the unchanged waiting state
// measured once before the rounds, on the rounds' fresh database.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "bench_db.hpp"
#include "core/json.hpp"
#include "db/design_sessions.hpp"
#include "design_sessions/production_run.hpp"
#include "production_graph/nodes/retrieve_agent.hpp"
#include "production_graph/orchestrator/production_finalize.hpp"
#include "production_graph/orchestrator/production_nodes.hpp"
#include "production_graph/orchestrator/production_persistence.hpp"

namespace bench_design_session_round {

using talmosk::core::Json;
namespace pg = talmosk::production_graph;

// About 1 MB of World Bible entries.
Json large_world_bible() {
  Json entries = Json::array();
  const std::string description(400, 'w');
  for (int i = 0; i < 2400; ++i) {
    entries.push_back({{"canonicalName", "Entity " + std::to_string(i)}, {"description", description}});
  }
  return Json{{"entries", std::move(entries)}, {"changeRecords", Json::array()}, {"promptMemory", "A valley."}};
}

// A new session waiting for its first retrieve round, saved.
talmosk::core::Result<pg::ProductionGraphState> waiting_session(talmosk::db::AppDb& db) {
  pg::DesignSessionStartRequest start;
  start.project_id = "bench";
  start.entry_surface = "editor";
  start.scope_chapter_ids = {"ch1"};
  start.production_act_request =
      Json{{"task", "translate"}, {"request", {{"chapterId", "ch1"}, {"settings", {{"useFakeProvider", true}}}}}};
  auto state = pg::new_production_graph_state(start);
  if (!state) return state;
  state->production_loop.hydrated_world_bible = large_world_bible();
  state->pending_production_retrieve_provider = pg::build_pending_retrieve_provider_state(*state, 0);
  state->pending_retrieve = true;
  if (auto saved = pg::persist_production_graph_state(db, *state); !saved) return talmosk::core::fail(saved.error());
  return state;
}

// The floor: serialise the state and write its row, once; the mean in ms over `runs`.
double floor_ms(talmosk::db::AppDb& db, const pg::ProductionGraphState& state, int runs) {
  const auto begin = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; ++i) {
    auto document = pg::serialize_production_graph_state(state);
    // The row's write alone: the store's upsert would also read the row back.
    if (document) benchmark::DoNotOptimize(talmosk::db::write_design_session_row(db, *document));
  }
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count() / runs;
}

void BM_RetrieveRoundOnALargeState(benchmark::State& bench) {
  talmosk::db::BenchDb db;
  if (db.get() == nullptr) return bench.SkipWithError("no bench database");
  // Every round asks for another, so each iteration is one whole round.
  pg::set_retrieve_agent_round_finalizer([](pg::ProductionGraphState& state, const Json&, bool) {
    pg::record_production_node_milestone(state, pg::ProductionNodeId::retrieve_context,
                                         pg::ProductionTraceMilestoneStatus::completed, "bench round");
    return talmosk::core::Result<bool>(true);
  });
  auto state = waiting_session(*db.get());
  if (!state) return bench.SkipWithError(state.error().c_str());
  const double first_floor = floor_ms(*db.get(), *state, 5);
  pg::ProductionGraphState floor_state = *state;
  floor_state.session_id += "-floor";
  auto current = pg::save_deferred_retrieve_state(*state);
  if (!current) return bench.SkipWithError(current.error().c_str());
  Json value = std::move(*current);
  talmosk::db::BenchDb floor_db;
  if (floor_db.get() == nullptr) return bench.SkipWithError("no floor database");
  double total_ms = 0;
  double floor_total_ms = 0;
  for (auto _ : bench) {
    pg::record_production_node_milestone(floor_state, pg::ProductionNodeId::retrieve_context,
                                         pg::ProductionTraceMilestoneStatus::completed, "bench floor");
    floor_total_ms += floor_ms(*floor_db.get(), floor_state, 1);
    const auto begin = std::chrono::steady_clock::now();
    auto round =
        talmosk::design_sessions::run_design_session_retrieve_round(value, *db.get(), talmosk::provider::AbortFlag{});
    total_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
    if (!round) return bench.SkipWithError(round.error().c_str());
    value = std::move(round->value);
  }
  pg::set_retrieve_agent_round_finalizer({});
  const double rounds = static_cast<double>(bench.iterations());
  bench.counters["floorMs"] = rounds > 0 ? floor_total_ms / rounds : 0;
  bench.counters["floorRatio"] = floor_total_ms > 0 ? total_ms / floor_total_ms : 0;
  bench.counters["firstFloorMs"] = first_floor;
  bench.counters["firstFloorRatio"] = rounds > 0 ? total_ms / rounds / first_floor : 0;
}
BENCHMARK(BM_RetrieveRoundOnALargeState)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace bench_design_session_round
