// The read tools over the large shared project (1,000 chapters, about two
// million words, split chapter store):
//   - the project corpus search beside a straight byte scan (memmem, no
//     normalisation) of the same chapter bytes for the same terms, with the
//     ratio of the two (the goal is a ratio within 2);
//   - `attach_chapters` over eight chapters through the section cache, as a
//     hit and as a miss (the project's revision is bumped before each miss);
//   - one read scope load from the folder (the read cache dropped first).
#include <benchmark/benchmark.h>
#include <string.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "large_project.hpp"
#include "project_host/files/project_read_cache.hpp"
#include "project_read_tools/batch_input.hpp"
#include "project_read_tools/corpus_search.hpp"
#include "project_read_tools/record_fields.hpp"
#include "project_read_tools/result_cache.hpp"
#include "project_read_tools/scope.hpp"
#include "runtime/read_scope_revision.hpp"

namespace bench_read_tools {

using talmosk::core::Json;
namespace tools = talmosk::project_read_tools;

constexpr std::string_view kQuery = "word17 word923";

const std::string& project_path() {
  static const std::string path = talmosk::bench::large_project().folder.string();
  return path;
}

const tools::ProjectReadScope& scope() {
  static const tools::ProjectReadScope loaded = tools::load_project_read_scope(project_path(), "bench");
  return loaded;
}

// The chapters whose bytes hold some term as written: the same bytes the
// search reads, without any normalisation.
std::size_t byte_scan(const tools::ScopeChapters& chapters, const std::vector<std::string>& terms) {
  std::size_t hits = 0;
  for (const Json& chapter : chapters) {
    std::size_t found = 0;
    for (const std::string& term : terms) {
      for (const char* key : {"title", "original", "translated"}) {
        const std::string_view text = tools::string_field(chapter, key);
        if (memmem(text.data(), text.size(), term.data(), term.size())) {
          ++found;
          break;
        }
      }
    }
    hits += found > 0 ? 1 : 0;
  }
  return hits;
}

void BM_CorpusSearchBesideByteScan(benchmark::State& state) {
  const tools::ScopeChapters& chapters = scope().chapters;
  const std::vector<std::string> terms = tools::search_terms(kQuery);
  double search_seconds = 0;
  double scan_seconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto section = tools::render_project_corpus_search(scope().chapters, kQuery);
    const auto t1 = std::chrono::steady_clock::now();
    const std::size_t scanned = byte_scan(chapters, terms);
    const auto t2 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(section);
    benchmark::DoNotOptimize(scanned);
    search_seconds += std::chrono::duration<double>(t1 - t0).count();
    scan_seconds += std::chrono::duration<double>(t2 - t1).count();
  }
  const double rounds = static_cast<double>(state.iterations());
  state.counters["search_ms"] = search_seconds / rounds * 1e3;
  state.counters["byte_scan_ms"] = scan_seconds / rounds * 1e3;
  state.counters["ratio"] = scan_seconds > 0 ? search_seconds / scan_seconds : 0;
}
BENCHMARK(BM_CorpusSearchBesideByteScan)->Unit(benchmark::kMillisecond);

Json eight_chapters_call() {
  Json ids = Json::array();
  for (int chapter = 100; chapter < 108; ++chapter) ids.push_back(talmosk::bench::chapter_id(chapter));
  return Json{{"tool", "attach_chapters"}, {"args", {{"chapterIds", ids}}}};
}

tools::ReadToolsBatchInput bench_input() {
  return tools::read_tools_batch_input_over(scope(), Json::object());
}

void BM_AttachEightChaptersCacheHit(benchmark::State& state) {
  const tools::ReadToolsBatchInput input = bench_input();
  const Json call = eight_chapters_call();
  tools::execute_cached_manifest_read_tool(call, input);
  for (auto _ : state) {
    auto result = tools::execute_cached_manifest_read_tool(call, input);
    if (!result || !result->cache_hit) state.SkipWithError("expected a cache hit");
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_AttachEightChaptersCacheHit)->Unit(benchmark::kMicrosecond);

void BM_AttachEightChaptersCacheMiss(benchmark::State& state) {
  const tools::ReadToolsBatchInput input = bench_input();
  const Json call = eight_chapters_call();
  for (auto _ : state) {
    state.PauseTiming();
    talmosk::runtime::bump_project_read_scope_revision(project_path());
    state.ResumeTiming();
    auto result = tools::execute_cached_manifest_read_tool(call, input);
    if (!result || result->cache_hit) state.SkipWithError("expected a cache miss");
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_AttachEightChaptersCacheMiss)->Unit(benchmark::kMicrosecond);

void BM_LoadReadScope(benchmark::State& state) {
  for (auto _ : state) {
    talmosk::project_host::invalidate_project_read_cache(project_path());
    tools::ProjectReadScope loaded = tools::load_project_read_scope(project_path(), "bench");
    benchmark::DoNotOptimize(loaded);
  }
  state.counters["peak_rss_mib"] = talmosk::bench::peak_resident_mib();
}
BENCHMARK(BM_LoadReadScope)->Unit(benchmark::kMicrosecond);

}  // namespace bench_read_tools
