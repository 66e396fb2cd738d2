// Figures for bulk import of the 2 MB Markdown manuscript: the whole command
// body (a scripted open dialog, the file read, the intake session and the
// split) beside parse_manuscript_chapters alone on the same text. The import
// is meant to stay within 1.05 times the parse. Prints times only.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "chapters/commands.hpp"
#include "chapters/manuscript_parser.hpp"
#include "manuscripts.hpp"
#include "platform/scripted_dialogs.hpp"

namespace talmosk::chapters {
namespace bench_bulk_import {

const std::string& manuscript() {
  static const std::string text = bench::generated_manuscript("Chapter", bench::kEnglishParagraph, false);
  return text;
}

// The manuscript written once to a file of its own under the temporary folder.
const std::filesystem::path& manuscript_file() {
  static const std::filesystem::path file = [] {
    const auto path = std::filesystem::temp_directory_path() / "tal-mosk-bench-bulk-import.md";
    std::ofstream(path, std::ios::binary) << manuscript();
    return path;
  }();
  return file;
}

void BM_ParseManuscriptChapters(benchmark::State& state) {
  std::size_t chapters = 0;
  for (auto _ : state) {
    auto parsed = parse_manuscript_chapters(manuscript(), std::nullopt);
    chapters = parsed ? parsed->at("chapters").size() : 0;
    benchmark::DoNotOptimize(chapters);
  }
  state.counters["chapters"] = static_cast<double>(chapters);
}
BENCHMARK(BM_ParseManuscriptChapters)->Unit(benchmark::kMillisecond);

void BM_BulkImport(benchmark::State& state) {
  auto dialogs = std::make_shared<platform::ScriptedDialogs>();
  platform::set_dialog_backend(dialogs);
  std::size_t chapters = 0;
  for (auto _ : state) {
    state.PauseTiming();
    dialogs->push_open_answer(std::vector<std::filesystem::path>{manuscript_file()});
    state.ResumeTiming();
    auto imported = bulk_import(std::nullopt, std::nullopt);
    chapters = imported ? imported->at("chapters").size() : 0;
    benchmark::DoNotOptimize(chapters);
  }
  platform::set_dialog_backend(nullptr);
  state.counters["chapters"] = static_cast<double>(chapters);
}
BENCHMARK(BM_BulkImport)->Unit(benchmark::kMillisecond);

}  // namespace bench_bulk_import
}  // namespace talmosk::chapters
