// Reading a consult state document of ten tool rounds (about 1 MB) into its
// records and writing it back, beside parsing its text. The read should cost
// no more than the parse.
//
// Rows: BM_ParseStateText (the text to a JSON value), BM_ReadStateRecords (the
// parsed value to the typed state), BM_ReadAndWriteBack (the read plus the
// writer back to a JSON value). Each prints its time per document and the
// document's size in bytes (state_bytes); compare the read row with the parse
// row.
#include <benchmark/benchmark.h>

#include <string>

#include "consult_graph/state.hpp"
#include "core/json.hpp"

namespace bench_graph_records {

using talmosk::core::Json;
namespace cg = talmosk::consult_graph;

// A state after ten tool rounds: each round adds four calls, each reading
// about 6 KB of chapter text (line breaks, quotes and non-ASCII letters, as
// read tools return). The results are held three times (the compiled turn,
// the working envelope and the last provider output) and once more in the
// executions: about 1 MB of document.
Json ten_round_state() {
  talmosk::consult_compile::ConsultSessionStartInput input;
  input.project_id = "p1";
  input.project_path = "/tmp/p1";
  input.thread_id = "t1";
  input.user_message = "Review chapter one.";
  cg::ConsultGraphState state = cg::new_consult_graph_state("consult-session-t1", std::move(input));
  cg::ConsultWorkerPayload& payload = cg::ensure_worker_payload(state);
  std::string text;
  while (text.size() < 6000) text += "\"Grüße\", sagte Anna, und sah über den Fluss.\n";
  Json messages = Json::array({{{"role", "system"}, {"content", std::string(8000, 's')}}});
  Json calls = Json::array();
  Json results = Json::array();
  for (int round = 1; round <= 10; ++round) {
    state.provider_round = static_cast<std::uint32_t>(round);
    for (int i = 0; i < 4; ++i) {
      const std::string id = "call-" + std::to_string(round) + "-" + std::to_string(i);
      calls.push_back({{"id", id}, {"name", "read_chapter"}, {"args", {{"chapterId", "c1"}}}, {"transport", "native"}});
      results.push_back({{"callId", id}, {"name", "read_chapter"}, {"ok", true}, {"content", text}});
      payload.consult_tool_executions.push_back(
          {{"name", "read_chapter"}, {"ok", true}, {"charCount", text.size()}, {"included", true}, {"text", text}});
    }
    for (auto node : {cg::ConsultNodeId::await_consult_provider, cg::ConsultNodeId::process_provider_output,
                      cg::ConsultNodeId::agent_tool_round}) {
      cg::record_consult_milestone(state, node, cg::ConsultTraceMilestoneStatus::started);
      cg::record_consult_milestone(state, node, cg::ConsultTraceMilestoneStatus::ok);
    }
    messages.push_back({{"role", "assistant"}, {"content", "Reading more."}});
  }
  const Json envelope = {{"version", "tal-mosk.tools.v1"}, {"transportMode", "native"}, {"definitions", Json::array()},
                         {"calls", calls}, {"results", results}};
  payload.consult_graph_precompile = Json{{"ok", true}, {"messages", messages}, {"providerToolEnvelope", envelope}};
  payload.provider_tool_envelope = envelope;
  payload.last_provider_output = Json{{"text", "Done."}, {"providerToolEnvelope", envelope}};
  return *cg::serialize_consult_graph_state(state);
}

const std::string& state_text() {
  static const std::string text = talmosk::core::to_compact_json(ten_round_state());
  return text;
}

void report_size(benchmark::State& bench) {
  bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * state_text().size()));
  bench.counters["state_bytes"] = static_cast<double>(state_text().size());
}

void BM_ParseStateText(benchmark::State& bench) {
  for (auto _ : bench) benchmark::DoNotOptimize(talmosk::core::parse_json(state_text()));
  report_size(bench);
}
BENCHMARK(BM_ParseStateText)->Unit(benchmark::kMillisecond);

void BM_ReadStateRecords(benchmark::State& bench) {
  const Json parsed = *talmosk::core::parse_json(state_text());
  for (auto _ : bench) benchmark::DoNotOptimize(cg::deserialize_consult_graph_state(parsed));
  report_size(bench);
}
BENCHMARK(BM_ReadStateRecords)->Unit(benchmark::kMillisecond);

void BM_ReadAndWriteBack(benchmark::State& bench) {
  const Json parsed = *talmosk::core::parse_json(state_text());
  for (auto _ : bench) {
    auto state = cg::deserialize_consult_graph_state(parsed);
    benchmark::DoNotOptimize(cg::serialize_consult_graph_state(*state));
  }
  report_size(bench);
}
BENCHMARK(BM_ReadAndWriteBack)->Unit(benchmark::kMillisecond);

}  // namespace bench_graph_records
