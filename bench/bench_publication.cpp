// Figures for the EPUB export of 300 and of 1,000 chapters (10 kB of
// translation each, in Markdown with emphasis and a heading line, as a
// translated chapter reads): the whole export through the worker's method body
// (reading the chapter store, building the documents, zipping, staging and
// renaming), beside the floor of writing the same entries with libzip alone,
// timed in turns in each iteration (beside_floor.hpp). The export reads
// chapters.json through the project read cache; the cold row drops it before
// each export, as a worker's first export finds it, so the read and parse of
// the whole store count too. Prints figures only; nothing here asserts a
// speed (target: the export at most twice the floor, `goal`).
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "beside_floor.hpp"
#include "core/json.hpp"
#include "project_host/files/project_read_cache.hpp"
#include "publication/digital_export.hpp"

namespace talmosk::publication {
namespace bench_publication {

namespace fs = std::filesystem;

// A project folder of `count` translated chapters of about 10 kB each.
struct BenchProject {
  fs::path root;
  fs::path project;
  fs::path out;

  explicit BenchProject(std::int64_t count)
      : root(fs::temp_directory_path() /
             ("tal-mosk-bench-publication-" + std::to_string(::getpid()) + "-" + std::to_string(count))),
        project(root / "project"),
        out(root / "out") {
    fs::create_directories(project);
    fs::create_directories(out);
    std::ofstream(project / "project.json")
        << R"({"id": "bench", "name": "Bench Book", "titleMy": "Das Buch", "author": "A. Writer",
              "translator": "B. Translator", "language_to": "German"})";
    // A paragraph of about 1 kB with two emphasised words, as a novel's prose has them.
    std::string paragraph = "Sie sagte, _Sie_ k\u00E4men *so* fr\u00FCh. ";
    while (paragraph.size() < 1000) paragraph += "Der Hafen erwachte fr\u00FCh, und die M\u00F6wen waren laut \u00FCber den Netzen. ";
    core::Json chapters = core::Json::array();
    for (std::int64_t n = 1; n <= count; ++n) {
      std::string text = "Kapitel " + std::to_string(n) + "\n\n";
      for (int p = 0; p < 10; ++p) text += paragraph + "\n\n";
      chapters.push_back({{"id", "c" + std::to_string(n)}, {"title", "Chapter " + std::to_string(n)},
                          {"translated", std::move(text)}});
    }
    std::ofstream(project / "chapters.json") << chapters.dump();
  }
  ~BenchProject() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  core::Json request() const {
    return {{"projectPath", project.string()}, {"destinationId", "export-epub-local"}, {"outputDir", out.string()},
            {"languageTo", "Burmese"}, {"reviewIssues", core::Json::array()}};
  }
};

// The entries of a written ZIP, in order: name, bytes, stored or not.
struct ZipEntry {
  std::string name;
  std::string bytes;
  bool stored = false;
};

std::vector<ZipEntry> read_entries(const fs::path& path) {
  std::vector<ZipEntry> entries;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, nullptr);
  if (!archive) return entries;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t info;
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &info);
    ZipEntry entry{info.name, std::string(info.size, '\0'), info.comp_method == ZIP_CM_STORE};
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    zip_fread(file, entry.bytes.data(), info.size);
    zip_fclose(file);
    entries.push_back(std::move(entry));
  }
  zip_discard(archive);
  return entries;
}

// libzip alone writing `entries` to `target`, as the export stores or
// deflates each.
bool zip_same_entries(const fs::path& target, const std::vector<ZipEntry>& entries) {
  zip_t* archive = zip_open(target.c_str(), ZIP_CREATE | ZIP_TRUNCATE, nullptr);
  if (archive == nullptr) return false;
  for (const ZipEntry& entry : entries) {
    zip_source_t* source = zip_source_buffer(archive, entry.bytes.data(), entry.bytes.size(), 0);
    const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), entry.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
  }
  return zip_close(archive) == 0;
}

// The export of range(0) chapters beside libzip writing the same entries, in
// turns; with range(1) set, the read cache is dropped before each export.
void BM_EpubExportBesideZip(benchmark::State& state) {
  const BenchProject bench(state.range(0));
  const bool cold = state.range(1) != 0;
  const core::Json request = bench.request();
  const core::Json first = export_digital_publication(request);
  const std::vector<ZipEntry> entries = read_entries(first.value("primaryPath", ""));
  if (entries.empty()) {
    state.SkipWithError("no EPUB to copy");
    return;
  }
  const fs::path target = bench.out / "floor.epub";
  talmosk::bench::time_beside_floor(
      state,
      [&] {
        if (cold) project_host::invalidate_project_read_cache(bench.project.string());
        return export_digital_publication(request).value("ok", false);
      },
      [&] { return zip_same_entries(target, entries); }, "the export or the floor's zip failed");
  state.counters["goal"] = 2;
  state.SetLabel(std::to_string(state.range(0)) + " chapters" + (cold ? ", read cache dropped" : ""));
}
BENCHMARK(BM_EpubExportBesideZip)
    ->ArgNames({"chapters", "cold"})
    ->Args({300, 0})
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(9);

}  // namespace bench_publication
}  // namespace talmosk::publication
