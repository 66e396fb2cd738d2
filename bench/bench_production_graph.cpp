// Chapter production with stub node bodies on a state holding a 1 MB World
// Bible: the cost of one default run (17 node steps, each with its checkpoint
// and save), per node step, with the bytes written to app.db; and the state
// document's read and write on their own.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "db/app_db.hpp"
#include "production_graph/orchestrator/production_nodes.hpp"
#include "production_graph/orchestrator/production_persistence.hpp"
#include "production_graph/orchestrator/production_run.hpp"

namespace bench_production_graph {

using talmosk::core::Json;
namespace pg = talmosk::production_graph;

// Times chapter production against a real app.db in a temporary folder, with every node body
// swapped for a stub, and times the state document's serialization and parsing on their own. The
// stubs are process-wide, so they must be installed before the timed runs and cleared afterwards.
// Each timed run starts from a copy of one prepared state that carries the large World Bible. The
// folder's file sizes are read with timing paused, before and after each run. The two document
// benchmarks reuse that prepared state and never open the database.
std::filesystem::path make_bench_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tal-mosk-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) std::abort();
  return pattern;
}

// A World Bible of about 1 MB: 2000 entries of some 500 bytes.
Json large_world_bible() {
  Json entries = Json::array();
  // Each entry carries a 460-character description plus its id and name, about 500 bytes in all,
  // so 2000 entries make roughly 1 MB. The description's letter cycles with i % 26; entry 27, for
  // example, is all 'b'.
  for (int i = 0; i < 2000; ++i) {
    entries.push_back({{"id", "entry-" + std::to_string(i)},
                       {"name", "Name " + std::to_string(i)},
                       {"description", std::string(460, static_cast<char>('a' + i % 26))}});
  }
  return Json{{"entries", std::move(entries)}};
}

void install_stub_bodies() {
  for (std::size_t i = 0; i < pg::kProductionNodeCount; ++i) {
    const auto node = static_cast<pg::ProductionNodeId>(i);
    // Each stub records only its started and completed milestones and then succeeds, so the time
    // measured is the orchestrator's own checkpoints and saves. The lambda captures node by value,
    // so every body keeps its own id.
    pg::set_production_node_body(node, [node](talmosk::db::AppDb&, pg::ProductionGraphState& state, const Json&) {
      pg::record_production_node_milestone(state, node, pg::ProductionTraceMilestoneStatus::started);
      // This is the only stub that changes state beyond the trace.
      if (node == pg::ProductionNodeId::load_style_bible) state.production_loop.hydrated_style_bible = Json::object();
      pg::record_production_node_milestone(state, node, pg::ProductionTraceMilestoneStatus::completed);
      return talmosk::core::Result<void>{};
    });
  }
}

pg::ProductionGraphState bench_state() {
  pg::DesignSessionStartRequest request;
  request.project_id = "p";
  request.entry_surface = "editor";
  request.scope_chapter_ids = {"c1"};
  request.production_act_request = Json{{"task", "translate"}, {"request", {{"projectPath", "/p"}}}};
  pg::ProductionGraphState state = *pg::new_production_graph_state(request);
  state.production_loop.hydrated_world_bible = large_world_bible();
  return state;
}

std::uintmax_t database_bytes(const std::filesystem::path& folder) {
  std::uintmax_t bytes = 0;
  // Adds up every file directly inside the folder, so any file the database keeps beside app.db is
  // counted as well.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) bytes += entry.file_size();
  return bytes;
}

void BM_DefaultRunWithStubBodies(benchmark::State& state) {
  const auto folder = make_bench_folder();
  auto db = talmosk::db::open_app_db_at(folder / "app.db");
  if (!db) {
    state.SkipWithError(db.error().c_str());
    return;
  }
  install_stub_bodies();
  const pg::ProductionGraphState start = bench_state();
  std::uintmax_t written = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Each run gets a fresh copy of the start state and its own session and trace id; five
    // iterations give the ids bench-0 to bench-4.
    pg::ProductionGraphState run = start;
    run.session_id = "bench-" + std::to_string(state.iterations());
    run.trace.run_id = run.session_id;
    const std::uintmax_t before = database_bytes(folder);
    state.ResumeTiming();
    if (auto ran = pg::run_production_graph(**db, run, pg::ProductionNodeId::resolve_goal); !ran) {
      state.SkipWithError(ran.error().c_str());
      break;
    }
    state.PauseTiming();
    written += database_bytes(folder) - before;
    state.ResumeTiming();
  }
  // The rate is inverted, so this counter shows time per node step: five runs in one second make
  // 85 steps and report 1/85 s.
  state.counters["node_steps"] = benchmark::Counter(17.0 * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  // kAvgIterations divides the running total by the iteration count, giving bytes written per run.
  state.counters["bytes_written_per_run"] =
      benchmark::Counter(static_cast<double>(written), benchmark::Counter::kAvgIterations);
  // Resets every body to an empty function so the stubs do not outlive this benchmark.
  for (std::size_t i = 0; i < pg::kProductionNodeCount; ++i) {
    pg::set_production_node_body(static_cast<pg::ProductionNodeId>(i), {});
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_DefaultRunWithStubBodies)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_WriteStateDocument(benchmark::State& state) {
  const pg::ProductionGraphState document_state = bench_state();
  for (auto _ : state) {
    auto document = pg::serialize_production_graph_state(document_state);
    // Turns the serialized document into text inside the loop, so both the serialization and the
    // text it produces are timed.
    benchmark::DoNotOptimize(talmosk::core::to_compact_json(*document));
  }
}
BENCHMARK(BM_WriteStateDocument)->Unit(benchmark::kMillisecond);

void BM_ReadStateDocument(benchmark::State& state) {
  // The text is built once outside the loop, so only parsing the JSON and rebuilding the state are
  // timed.
  const std::string text = talmosk::core::to_compact_json(*pg::serialize_production_graph_state(bench_state()));
  state.SetBytesProcessed(0);
  for (auto _ : state) {
    auto parsed = talmosk::core::parse_json(text);
    benchmark::DoNotOptimize(pg::parse_production_graph_state(*parsed));
  }
  // Total bytes are iterations times the text's size, so the report shows parse throughput.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ReadStateDocument)->Unit(benchmark::kMillisecond);

}  // namespace bench_production_graph
