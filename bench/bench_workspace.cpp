// Workspace load and save of a large project on the split chapter store:
// 1,000 chapters of about 2,000 words each (about two million words). The
// load is measured from disk (the read cache is dropped before each round),
// once as the catalog the page opens with and once with every body; the
// save writes the index and every body as one batch. Peak resident memory
// of the process is reported beside each figure.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "project_host/chapters/chapter_store.hpp"
#include "project_host/files/project_read_cache.hpp"
#include "projects/workspace_load.hpp"
#include "projects/workspace_save.hpp"

namespace {

using talmosk::core::Json;

constexpr int kChapters = 1000;
constexpr int kWordsPerChapter = 2000;

std::filesystem::path make_bench_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tal-mosk-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) std::abort();
  return pattern;
}

std::string chapter_text(int chapter) {
  std::string text;
  text.reserve(static_cast<std::size_t>(kWordsPerChapter) * 8);
  for (int word = 0; word < kWordsPerChapter; ++word) {
    text += "word" + std::to_string((chapter * 31 + word) % 997);
    text += (word % 15 == 14) ? ".\n" : " ";
  }
  return text;
}

std::string chapter_id(int chapter) { return "ch-" + std::to_string(chapter); }

// The project's files as one save batch: index and both bodies of each chapter.
Json large_project_files() {
  Json index = Json::array();
  Json files = Json::object();
  files["project.json"] = Json{{"title", "Bench"}};
  for (int chapter = 0; chapter < kChapters; ++chapter) {
    const std::string id = chapter_id(chapter);
    index.push_back(Json{{"id", id}, {"title", "Chapter " + std::to_string(chapter)}});
    const std::string folder = "chapters/content/" + id + "/";
    files[folder + "source.md"] = chapter_text(chapter);
    files[folder + "translated.md"] = chapter_text(chapter + kChapters);
  }
  files["chapters/index.json"] = std::move(index);
  return files;
}

double peak_resident_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

struct LargeProject {
  std::filesystem::path folder = make_bench_folder();
  Json files = large_project_files();
  LargeProject() {
    if (!talmosk::projects::write_project_workspace(folder.string(), files)) std::abort();
  }
  ~LargeProject() { std::filesystem::remove_all(folder); }
};

LargeProject& project() {
  static LargeProject instance;
  return instance;
}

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
