// Chapter production's retrieval over the large shared project (1,000
// chapters, about two million words, split chapter store) with a glossary of
// 2,000 terms, a World Bible of 2,000 entries, a Style Bible and 1,000
// chapter summaries:
//   - the retrieve_context node's host retrieval of an assistant revise over
//     eight chapters (five planned reads on four threads, merge, compaction),
//     with the project documents in the read cache and with the cache dropped;
//   - the repropose plan of three reads for paragraph and term codes;
//   - one retrieve agent round of three read tools (the round reads the
//     project's chapters with their texts once).
// Counters: blocks and characters of the result.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "core/json.hpp"
#include "large_project.hpp"
#include "production_graph/nodes/retrieve_agent.hpp"
#include "production_graph/nodes/retrieve_context_node.hpp"
#include "project_host/files/project_read_cache.hpp"

namespace bench_production_retrieve {

using talmosk::core::Json;
namespace pg = talmosk::production_graph;

void write_project_document(const std::filesystem::path& path, const Json& document) {
  std::ofstream out(path);
  out << talmosk::core::to_compact_json(document);
}

// The large project with the documents retrieval reads, written once.
const std::string& retrieve_project_path() {
  static const std::string path = [] {
    const auto& folder = talmosk::bench::large_project().folder;
    Json terms = Json::array();
    Json entries = Json::array();
    Json summaries = Json::array();
    for (int i = 0; i < 2000; ++i) {
      terms.push_back({{"sourceTerm", "term" + std::to_string(i)}, {"targetTerm", "target" + std::to_string(i)}});
      entries.push_back({{"canonicalName", "Entity " + std::to_string(i)}, {"relationship", "ally of the house"}});
    }
    for (int i = 0; i < talmosk::bench::kChapters; ++i) {
      summaries.push_back({{"chapterId", talmosk::bench::chapter_id(i)},
                           {"shortSummary", "Chapter " + std::to_string(i) + " moves the story on."}});
    }
    write_project_document(folder / "terms.json", terms);
    write_project_document(
        folder / "world-bible.json",
        Json{{"promptMemory", "A valley kingdom."}, {"entries", entries}, {"changeRecords", Json::array()}});
    write_project_document(folder / "style-bible.json",
                           Json{{"project", "Bench"}, {"toneRegister", "plain"}, {"narrationRules", {"Short lines."}}});
    write_project_document(folder / "summaries.json", summaries);
    return folder.string();
  }();
  return path;
}

pg::ProductionGraphState revise_state() {
  pg::ProductionGraphState state;
  state.session_id = "bench";
  state.project_id = "bench";
  state.task = pg::ProductionTask::revise;
  state.entry_surface = pg::ProductionEntrySurface::assistant;
  state.revise_origin = pg::ProductionReviseOrigin::context_consult;
  for (int i = 0; i < 8; ++i) state.goal.scope_chapter_ids.push_back(talmosk::bench::chapter_id(i * 100));
  state.production_act_request =
      pg::ProductionActRequest{pg::ProductionTask::revise, Json{{"projectPath", retrieve_project_path()}}};
  return state;
}

void report_blocks(benchmark::State& bench, const pg::ProductionGraphState& state) {
  std::uint64_t chars = 0;
  for (const Json& block : state.retrieved_context_blocks) chars += block.value("charCount", std::uint64_t{0});
  bench.counters["blocks"] = static_cast<double>(state.retrieved_context_blocks.size());
  bench.counters["chars"] = static_cast<double>(chars);
}

void BM_HostRetrievalFirstPass(benchmark::State& bench) {
  const bool drop_cache = bench.range(0) != 0;
  pg::ProductionGraphState state = revise_state();
  for (auto _ : bench) {
    if (drop_cache) talmosk::project_host::invalidate_project_read_cache(retrieve_project_path());
    state.trace.node_milestones.clear();
    if (!pg::run_retrieve_context_node(state)) bench.SkipWithError("retrieval failed");
  }
  report_blocks(bench, state);
}
BENCHMARK(BM_HostRetrievalFirstPass)->ArgName("dropCache")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_HostRetrievalRepropose(benchmark::State& bench) {
  pg::ProductionGraphState state = revise_state();
  state.production_feedback = pg::ProductionFeedbackSnapshot{};
  state.quality_signals = {{"harness", pg::ProductionQualityState::BlockedReviewable, "H_REV_PROTECTED_TERM_MISSING",
                            "H_REV_PROTECTED_TERM_MISSING"}};
  for (auto _ : bench) {
    state.trace.node_milestones.clear();
    if (!pg::run_retrieve_context_node(state)) bench.SkipWithError("retrieval failed");
  }
  report_blocks(bench, state);
}
BENCHMARK(BM_HostRetrievalRepropose)->Unit(benchmark::kMillisecond);

void BM_RetrieveAgentRound(benchmark::State& bench) {
  const pg::ProductionGraphState base = [] {
    pg::ProductionGraphState state = revise_state();
    state.pending_production_retrieve_provider = pg::build_pending_retrieve_provider_state(state, 0);
    return state;
  }();
  Json calls = Json::array();
  calls.push_back({{"id", "1"},
                   {"name", "read_chapter"},
                   {"transport", "native"},
                   {"args", {{"chapterId", talmosk::bench::chapter_id(500)}}}});
  calls.push_back({{"id", "2"}, {"name", "search_corpus"}, {"transport", "native"}, {"args", {{"query", "word17"}}}});
  calls.push_back({{"id", "3"}, {"name", "read_glossary_slice"}, {"transport", "native"}, {"args", Json::object()}});
  const Json reply{{"providerToolEnvelope", {{"calls", calls}, {"results", Json::array()}}}};
  pg::ProductionGraphState state = base;
  for (auto _ : bench) {
    state = base;
    if (!pg::finalize_production_retrieve_agent_round(state, reply, 0)) bench.SkipWithError("round failed");
  }
  report_blocks(bench, state);
}
BENCHMARK(BM_RetrieveAgentRound)->Unit(benchmark::kMillisecond);

}  // namespace bench_production_retrieve
