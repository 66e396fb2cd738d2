// Figures for cutting a 2 MB manuscript into chapters: plain text with
// Markdown headings, the same book as HTML, and a Burmese book whose letters
// take three bytes each. Prints times only; nothing here asserts a speed.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>

#include "chapters/manuscript_parser.hpp"

namespace talmosk::chapters {
namespace bench_manuscript {

constexpr std::size_t kManuscriptBytes = 2 * 1024 * 1024;

// Chapters of about 6 KB each until the text reaches kManuscriptBytes.
std::string generated_manuscript(const std::string& heading_word, const std::string& paragraph, bool html) {
  std::string text;
  text.reserve(kManuscriptBytes + 8192);
  for (int chapter = 1; text.size() < kManuscriptBytes; ++chapter) {
    const std::string heading = heading_word + " " + std::to_string(chapter) + ": A Crossing";
    text += html ? "<h2>" + heading + "</h2>\n" : "## " + heading + "\n\n";
    for (std::size_t written = 0; written < 6000; written += paragraph.size()) {
      text += html ? "<p>" + paragraph + " &amp; more</p>\n" : paragraph + "\r\n\r\n";
    }
  }
  return text;
}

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

const std::string kEnglishParagraph =
    "The river ran high that spring, and the ferryman counted every crossing twice before he slept.";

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
