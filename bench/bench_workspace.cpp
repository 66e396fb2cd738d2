// Workspace load and save of a large project on the split chapter store:
// 1,000 chapters of about 2,000 words each (about two million words). The
// load is measured from disk (the read cache is dropped before each round),
// once as the catalog the page opens with and once with every body; the
// save writes the index and every body as one batch. Peak resident memory
// of the process is reported beside each figure.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/json.hpp"
#include "project_host/chapters/chapter_store.hpp"
#include "project_host/files/project_read_cache.hpp"
#include "projects/workspace_load.hpp"
#include "projects/workspace_save.hpp"
#include "large_project.hpp"

namespace {

using talmosk::core::Json;

using talmosk::bench::chapter_id;
using talmosk::bench::kChapters;
using talmosk::bench::LargeProject;
using talmosk::bench::peak_resident_mib;

LargeProject& project() { return talmosk::bench::large_project(); }

void BM_LoadWorkspaceCatalog(benchmark::State& state) {
  const std::string path = project().folder.string();
  for (auto _ : state) {
    talmosk::project_host::invalidate_project_read_cache(path);
    auto reply = talmosk::projects::read_project_workspace(path);
    if (!reply) state.SkipWithError(reply.error().c_str());
    benchmark::DoNotOptimize(reply);
  }
  state.counters["peak_rss_mib"] = peak_resident_mib();
}
BENCHMARK(BM_LoadWorkspaceCatalog)->Unit(benchmark::kMillisecond);

void BM_LoadAllChapterBodies(benchmark::State& state) {
  const std::string path = project().folder.string();
  std::vector<std::string> ids;
  for (int chapter = 0; chapter < kChapters; ++chapter) ids.push_back(chapter_id(chapter));
  for (auto _ : state) {
    talmosk::project_host::invalidate_project_read_cache(path);
    auto rows = talmosk::project_host::load_chapter_rows_by_ids(path, ids);
    if (!rows) state.SkipWithError(rows.error().c_str());
    benchmark::DoNotOptimize(rows);
  }
  state.counters["peak_rss_mib"] = peak_resident_mib();
}
BENCHMARK(BM_LoadAllChapterBodies)->Unit(benchmark::kMillisecond);

void BM_SaveWholeWorkspace(benchmark::State& state) {
  LargeProject& large = project();
  const std::string path = large.folder.string();
  for (auto _ : state) {
    auto saved = talmosk::projects::write_project_workspace(path, large.files);
    if (!saved) state.SkipWithError(saved.error().c_str());
  }
  state.counters["peak_rss_mib"] = peak_resident_mib();
}
BENCHMARK(BM_SaveWholeWorkspace)->Unit(benchmark::kMillisecond);

}  // namespace
