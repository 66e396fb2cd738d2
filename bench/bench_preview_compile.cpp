// Figures for the translation preview: `ai_preview` through the real sidecar
// on a 100,000-character chapter with a 1,000-entry World Bible, beside
// reading and parsing the same documents (the World Bible file and the
// request as the worker line carries it), timed in turns in each iteration
// (beside_floor.hpp). The goal is a preview within twice the baseline
// (`goal`). `cpu_ratio` counts the studio's threads only: the worker is
// another process. Prints figures only; nothing here asserts a speed.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "beside_floor.hpp"
#include "core/json.hpp"
#include "provider/commands/commands.hpp"
#include "runtime/worker_bridge.hpp"

namespace talmosk::bench {
namespace bench_preview_compile {

using core::Json;

constexpr int kWorldEntries = 1000;
constexpr std::size_t kSourceChars = 100'000;

struct PreviewProject {
  std::filesystem::path folder;
  Json request;

  PreviewProject() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tal-mosk-preview-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    folder = pattern;
    Json entries = Json::array();
    for (int entry = 0; entry < kWorldEntries; ++entry) {
      entries.push_back({{"id", "entry-" + std::to_string(entry)},
                         {"type", entry % 2 == 0 ? "character" : "place"},
                         {"canonicalName", "Name " + std::to_string(entry)},
                         {"description", "A description of entry " + std::to_string(entry) + " in the harbor town."}});
    }
    std::ofstream(folder / "world-bible.json") << Json{{"entries", entries}, {"promptMemory", "A port town."}}.dump(2);
    std::string source;
    while (source.size() < kSourceChars) source += "The harbor woke early and the ferries sounded. ";
    source.resize(kSourceChars);
    request = {{"projectPath", folder.string()}, {"languageFrom", "English"}, {"languageTo", "Burmese"},
               {"sourceText", source},           {"chapterNumber", 1},        {"segmentNumber", 1}};
  }
  ~PreviewProject() { std::filesystem::remove_all(folder); }
};

const PreviewProject& project() {
  static const PreviewProject shared;
  return shared;
}

// The same documents read and parsed: the World Bible file and the request
// as the worker line carries it.
bool read_and_parse_the_same_documents() {
  const Json& request = project().request;
  std::ifstream file(project().folder / "world-bible.json");
  std::stringstream text;
  text << file.rdbuf();
  auto world = core::parse_json(text.str());
  if (!world) return false;
  auto line = core::parse_json(core::to_compact_json(Json{{"request", request}, {"world", *world}}));
  benchmark::DoNotOptimize(line);
  return line.has_value();
}

void BM_PreviewBesideReadAndParse(benchmark::State& state) {
  setenv("TAL_MOSK_BACKEND_EXE", TAL_MOSK_BACKEND_PATH, 1);
  setenv("TAL_MOSK_READONLY_WORKER", "0", 1);
  const Json& request = project().request;
  if (!provider::ai_preview(request)) {  // starts the worker
    state.SkipWithError("the preview failed");
    return;
  }
  talmosk::bench::time_beside_floor(
      state, [&] { return provider::ai_preview(request).has_value(); }, read_and_parse_the_same_documents,
      "the preview or the floor failed");
  state.counters["goal"] = 2;
  runtime::stop_backend_workers();
}
BENCHMARK(BM_PreviewBesideReadAndParse)->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace bench_preview_compile
}  // namespace talmosk::bench
