// Figures for bulk import of the 2 MB Markdown manuscript: the whole command
// body (a scripted open dialog, the file read, the intake session and the
// split) beside parse_manuscript_chapters alone on the same text, timed in
// turns in each iteration (beside_floor.hpp). The import is meant to stay
// within 1.05 times the parse (`goal`). Prints figures only.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "beside_floor.hpp"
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

// The whole command (a scripted open dialog, the file read, the intake
// session and the split) beside parse_manuscript_chapters alone on the same
// text, in turns.
void BM_BulkImportBesideParse(benchmark::State& state) {
  auto dialogs = std::make_shared<platform::ScriptedDialogs>();
  platform::set_dialog_backend(dialogs);
  std::size_t chapters = 0;
  talmosk::bench::time_beside_floor(
      state,
      [&] {
        dialogs->push_open_answer(std::vector<std::filesystem::path>{manuscript_file()});
        auto imported = bulk_import(std::nullopt, std::nullopt);
        chapters = imported ? imported->at("chapters").size() : 0;
        return imported.has_value();
      },
      [] {
        auto parsed = parse_manuscript_chapters(manuscript(), std::nullopt);
        benchmark::DoNotOptimize(parsed);
        return parsed.has_value();
      },
      "the import or the parse failed");
  platform::set_dialog_backend(nullptr);
  state.counters["chapters"] = static_cast<double>(chapters);
  state.counters["goal"] = 1.05;
}
BENCHMARK(BM_BulkImportBesideParse)->Unit(benchmark::kMillisecond)->Iterations(12);

}  // namespace bench_bulk_import
}  // namespace talmosk::chapters
