// The consult turn compiler over the large shared project (1,000 chapters,
// split chapter store):
//   - one whole compile of a turn with a 200-message thread history (the
//     project read cache dropped first, so each compile reads the project as
//     a fresh turn does);
//   - routing 10,000 messages (the compiled patterns shared, built once).
// Figures are printed in milliseconds; nothing here asserts a speed.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "consult_compile/routing.hpp"
#include "consult_compile/session_input.hpp"
#include "core/json.hpp"
#include "large_project.hpp"
#include "project_host/files/project_read_cache.hpp"

namespace bench_consult_compile {

using talmosk::core::Json;
namespace compile = talmosk::consult_compile;

Json thread_history() {
  Json history = Json::array();
  for (int i = 0; i < 200; ++i) {
    Json message{{"role", i % 2 == 0 ? "user" : "assistant"},
                 {"content", "Message " + std::to_string(i) + ": " + std::string(600, 'x')},
                 {"createdAt", std::to_string(1'700'000'000'000LL + i * 60'000LL)}};
    if (i % 10 == 1) message["harness"] = Json{{"proposalCapture", {{"style", {{{"field", "toneRegister"}}}}}}};
    history.push_back(std::move(message));
  }
  return history;
}

void BM_CompileConsultTurn(benchmark::State& state) {
  const std::string path = talmosk::bench::large_project().folder.string();
  compile::ConsultSessionStartInput input;
  input.project_id = "bench";
  input.project_path = path;
  input.thread_id = "t";
  input.user_message = "Review chapter 12 and /attach 40-45, then propose dialogue rules for the style bible";
  input.consult_template_id = "style.proposal";
  input.thread_history = thread_history();
  for (auto _ : state) {
    talmosk::project_host::invalidate_project_read_cache(path);
    auto compiled = compile::compile_consult_turn(input, "bench-run");
    benchmark::DoNotOptimize(compiled);
  }
}
BENCHMARK(BM_CompileConsultTurn)->Unit(benchmark::kMillisecond);

void BM_RouteTenThousandMessages(benchmark::State& state) {
  const std::vector<std::string> samples = {
      "List the chapters", "What happens in this chapter?", "Show me the glossary",
      "Improve the dialogue rules in the style bible", "Which characters are in the world bible?",
      "Search the corpus for the sword", "Is the ending good?", "thanks"};
  const std::vector<std::string> chapters = {"ch-1"};
  for (auto _ : state) {
    for (int i = 0; i < 10'000; ++i) {
      const auto route = compile::route_consult_complexity(
          {samples[static_cast<std::size_t>(i) % samples.size()], std::nullopt, chapters, nullptr, false});
      benchmark::DoNotOptimize(route);
    }
  }
}
BENCHMARK(BM_RouteTenThousandMessages)->Unit(benchmark::kMillisecond);

}  // namespace bench_consult_compile
