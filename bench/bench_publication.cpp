// Figures for the EPUB export of 300 and of 1,000 chapters (10 kB of
// translation each, in Markdown with emphasis and a heading line, as a
// translated chapter reads): the whole export through the worker's method body
// (reading the chapter store, building the documents, zipping, staging and
// renaming), beside the floor of writing the same entries with libzip alone.
// The export reads chapters.json through the project read cache, fresh for
// 30 seconds; the cold rows drop it before each export, as a worker's first
// export after a while finds it, so the read and parse of the whole store
// count too; the page's road sends the chapters with the request and has the
// store read only for their translated titles. Prints times only; nothing
// here asserts a speed (target: the export at most twice the floor).
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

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

  // The request the Publishing screen sends: every chapter as the page holds
  // it, its text included and no translated title, so the export looks the
  // stored titles up in the chapter store once.
  core::Json page_request() const {
    core::Json request = this->request();
    std::ifstream stored(project / "chapters.json");
    request["studioChapters"] = core::Json::parse(stored);
    return request;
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

void BM_EpubExport(benchmark::State& state) {
  const BenchProject bench(state.range(0));
  const core::Json request = bench.request();
  for (auto _ : state) {
    const core::Json reply = export_digital_publication(request);
    if (reply.value("ok", false) != true) {
      state.SkipWithError(reply.dump().c_str());
      return;
    }
  }
}
BENCHMARK(BM_EpubExport)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_EpubExportColdRead(benchmark::State& state) {
  const BenchProject bench(state.range(0));
  const core::Json request = bench.request();
  for (auto _ : state) {
    project_host::invalidate_project_read_cache(bench.project.string());
    const core::Json reply = export_digital_publication(request);
    if (reply.value("ok", false) != true) {
      state.SkipWithError(reply.dump().c_str());
      return;
    }
  }
}
BENCHMARK(BM_EpubExportColdRead)->Arg(1000)->Unit(benchmark::kMillisecond);

// The page's road: the rows come with the request and the store is read only
// for the chapters' translated titles; warm as the Publishing screen finds it
// (its package preview has just read the store in the same worker), and cold.
void export_page_rows(benchmark::State& state, bool cold) {
  const BenchProject bench(state.range(0));
  const core::Json request = bench.page_request();
  for (auto _ : state) {
    if (cold) project_host::invalidate_project_read_cache(bench.project.string());
    const core::Json reply = export_digital_publication(request);
    if (reply.value("ok", false) != true) {
      state.SkipWithError(reply.dump().c_str());
      return;
    }
  }
}
void BM_EpubExportPageRows(benchmark::State& state) { export_page_rows(state, false); }
void BM_EpubExportPageRowsColdRead(benchmark::State& state) { export_page_rows(state, true); }
BENCHMARK(BM_EpubExportPageRows)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EpubExportPageRowsColdRead)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_LibzipFloorSameEntries(benchmark::State& state) {
  const BenchProject bench(state.range(0));
  const core::Json reply = export_digital_publication(bench.request());
  const std::vector<ZipEntry> entries = read_entries(reply.value("primaryPath", ""));
  if (entries.empty()) {
    state.SkipWithError("no EPUB to copy");
    return;
  }
  const fs::path target = bench.out / "floor.epub";
  for (auto _ : state) {
    zip_t* archive = zip_open(target.c_str(), ZIP_CREATE | ZIP_TRUNCATE, nullptr);
    for (const ZipEntry& entry : entries) {
      zip_source_t* source = zip_source_buffer(archive, entry.bytes.data(), entry.bytes.size(), 0);
      const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
      zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), entry.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
    }
    zip_close(archive);
  }
}
BENCHMARK(BM_LibzipFloorSameEntries)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace bench_publication
}  // namespace talmosk::publication
