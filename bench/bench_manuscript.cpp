// Figures for cutting a 2 MB manuscript into chapters: plain text with
// Markdown headings, the same book as HTML, and a Burmese book whose letters
// take three bytes each. Prints times only; nothing here asserts a speed.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>

#include "chapters/manuscript_parser.hpp"
#include "manuscripts.hpp"

namespace talmosk::chapters {
namespace bench_manuscript {

using bench::generated_manuscript;
using bench::kEnglishParagraph;

void run_split(benchmark::State& state, const std::string& manuscript) {
  std::size_t chapters = 0;
  for (auto _ : state) {
    auto split = split_manuscript(manuscript, std::nullopt);
    chapters = split ? split->size() : 0;
    benchmark::DoNotOptimize(chapters);
  }
  state.counters["chapters"] = static_cast<double>(chapters);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * manuscript.size()));
}

void BM_SplitPlainManuscript(benchmark::State& state) {
  static const std::string manuscript = generated_manuscript("Chapter", kEnglishParagraph, false);
  run_split(state, manuscript);
}
BENCHMARK(BM_SplitPlainManuscript)->Unit(benchmark::kMillisecond);

void BM_SplitHtmlManuscript(benchmark::State& state) {
  static const std::string manuscript = generated_manuscript("Chapter", kEnglishParagraph, true);
  run_split(state, manuscript);
}
BENCHMARK(BM_SplitHtmlManuscript)->Unit(benchmark::kMillisecond);

void BM_SplitBurmeseManuscript(benchmark::State& state) {
  static const std::string manuscript =
      generated_manuscript("အခန်း", "မြစ်ကမ်းနားမှာ ရွာလေးတစ်ရွာ ရှိတယ်။ ရွာသားတွေ စောစောထကြတယ်။", false);
  run_split(state, manuscript);
}
BENCHMARK(BM_SplitBurmeseManuscript)->Unit(benchmark::kMillisecond);

}  // namespace bench_manuscript
}  // namespace talmosk::chapters
