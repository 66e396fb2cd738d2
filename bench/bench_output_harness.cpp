// The production output harness on generated 100,000-character chapters: an
// English-to-Burmese romance chapter with must-keep terms and character
// aliases (every check runs) and an English-to-German one. Each figure is also
// given as a multiple of a plain UTF-8 decode of the same text
// ("x_decode"); the goal is run_output_harness at 20 ms per 100,000
// characters, one thread, in a release build.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/unicode.hpp"
#include "production_harness/output.hpp"
#include "production_harness/review.hpp"

namespace bench_output_harness {

using talmosk::core::Json;
namespace harness = talmosk::production_harness;

// Counted in code points rather than bytes, so the Burmese chapter holds as many characters as the
// German one even though it takes more bytes.
constexpr std::size_t kChapterChars = 100'000;

// One test case. The harness input builders copy every field out of it, so the cached chapter is
// never changed by a run.
struct Chapter {
  std::string source;
  std::string output;
  std::string language_to;
  std::string style;
  std::vector<Json> dictionary;
  std::vector<Json> characters;
};

// Paragraphs of `unit` repeated until the text holds `kChapterChars` characters.
std::string fill_paragraphs(const std::string& heading, const std::string& unit) {
  // The heading counts toward the limit, so a heading longer than kChapterChars returns with no
  // paragraphs at all.
  std::string text = heading;
  std::size_t chars = talmosk::core::code_point_count(text);
  // Each paragraph costs its own code points plus 2 for the "\n\n" placed before it.
  const std::size_t unit_chars = talmosk::core::code_point_count(unit) + 2;
  // The loop adds a paragraph only while the total stays at or under the limit, so the text ends
  // less than one unit short. For the German source: heading 10, unit 68 + 2 = 70, so 1428
  // paragraphs give 99,970 characters.
  while (chars + unit_chars <= kChapterChars) {
    text += "\n\n" + unit;
    chars += unit_chars;
  }
  return text;
}

const Chapter& burmese_chapter() {
  // The lambda runs once, on the first call; every benchmark after that shares the same chapter.
  static const Chapter chapter = [] {
    Chapter made;
    made.source = fill_paragraphs("Chapter 12",
                                  "\"Dad,\" Mya whispered at the Night Market, her heart racing as the lanterns swayed "
                                  "over the Golden Pagoda and Ko Ko waited.");
    made.output = fill_paragraphs(
        "\u1021\u1001\u1014\u103A\u1038 (\u1041\u1042) -",
        "\u201C\u1021\u1016\u1031\u104B\u201D \u1019\u103C\u1010\u103A \u100A\u1008\u1031\u1038 \u1019\u103E\u102C "
        "\u1010\u102D\u102F\u1038\u1010\u102D\u102F\u1038 \u1015\u103C\u1031\u102C\u1010\u101A\u103A\u104B "
        "\u1005\u102D\u1010\u103A\u101C\u103E\u102F\u1015\u103A\u101B\u103E\u102C\u1038\u101E\u100A\u103A\u104B "
        "\u1000\u102D\u102F\u1000\u102D\u102F \u1005\u1031\u102C\u1004\u1037\u103A\u101E\u100A\u103A\u104B");
    made.language_to = "Burmese";
    made.style = "romance_drama\nKeep dialogue colloquial";
    // All three terms are mustKeep and all three source terms occur in the source paragraph. Only
    // the first targetTerm occurs in the output paragraph.
    made.dictionary = {
        Json{{"id", "t1"}, {"sourceTerm", "Night Market"}, {"targetTerm", "\u100A\u1008\u1031\u1038"}, {"mustKeep", true}},
        Json{{"id", "t2"}, {"sourceTerm", "Golden Pagoda"}, {"targetTerm", "\u101B\u103D\u103E\u1031\u1005\u1031\u1010\u102E"}, {"mustKeep", true}},
        Json{{"id", "t3"}, {"sourceTerm", "lanterns"}, {"targetTerm", "\u1019\u102E\u1038\u1021\u102D\u1019\u103A"}, {"mustKeep", true}}};
    made.characters = {Json::parse(R"({"aliases":["\u1019\u103C\u1010\u103A"]})"),
                       Json::parse(R"({"aliases":["\u1000\u102D\u102F\u1000\u102D\u102F"]})")};
    return made;
  }();
  return chapter;
}

const Chapter& german_chapter() {
  static const Chapter chapter = [] {
    Chapter made;
    made.source = fill_paragraphs("Chapter 12", "The council debated the treaty for hours before the vote was called.");
    made.output = fill_paragraphs(
        "Kapitel 12", "Der Rat debattierte stundenlang \u00fcber den Vertrag, bevor die Abstimmung begann und walked.");
    made.language_to = "German";
    made.style = "literary";
    // "treaty" occurs in the source paragraph and "Vertrag" in the output paragraph; the alias
    // "Rat" also occurs in the output.
    made.dictionary = {Json{{"id", "t1"}, {"sourceTerm", "treaty"}, {"targetTerm", "Vertrag"}, {"mustKeep", true}}};
    made.characters = {Json::parse(R"({"aliases":["Rat"]})")};
    return made;
  }();
  return chapter;
}

// language_from is fixed to English for both chapters; everything else comes from the chapter.
harness::OutputHarnessInput output_input(const Chapter& chapter) {
  harness::OutputHarnessInput input;
  input.source_text = chapter.source;
  input.output_text = chapter.output;
  input.language_from = "English";
  input.language_to = chapter.language_to;
  input.style = chapter.style;
  input.project_dictionary = chapter.dictionary;
  input.characters = chapter.characters;
  return input;
}

harness::ReviewHarnessInput review_input(const Chapter& chapter) {
  harness::ReviewHarnessInput input;
  input.source_text = chapter.source;
  input.text_under_review = chapter.output;
  // The prior draft is the first half of the output, measured in bytes rather than code points.
  input.prior_draft = chapter.output.substr(0, chapter.output.size() / 2);
  input.language_from = "English";
  input.language_to = chapter.language_to;
  input.style = chapter.style;
  input.project_dictionary = chapter.dictionary;
  // The glossary is given the same entries as the project dictionary.
  input.glossary = chapter.dictionary;
  input.characters = chapter.characters;
  // "heart racing" occurs in every Burmese source paragraph; neither phrase occurs in the German
  // text.
  input.do_not_rules = {"suddenly", "heart racing"};
  input.revise = true;
  return input;
}

// Milliseconds for one plain UTF-8 decode of `text`.
double decode_ms(const std::string& text) {
  // Averaging 50 decodes steadies the baseline. It is timed with steady_clock outside the
  // framework's loop.
  constexpr int kRounds = 50;
  const auto start = std::chrono::steady_clock::now();
  for (int round = 0; round < kRounds; ++round) benchmark::DoNotOptimize(talmosk::core::to_code_points(text));
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / kRounds;
}

template <class Body>
void measure(benchmark::State& state, const Chapter& chapter, Body&& body) {
  // The baseline is measured again in each benchmark, on the output text only. It is taken before
  // the loop so it is not counted in the loop time.
  const double baseline = decode_ms(chapter.output);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(body());
  // This is wall time over the whole loop divided by the iteration count. For example, 12 ms
  // against a 0.6 ms decode gives x_decode = 20.
  const double per_iteration =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
      static_cast<double>(state.iterations());
  state.counters["ms"] = per_iteration;
  state.counters["decode_ms"] = baseline;
  state.counters["x_decode"] = per_iteration / baseline;
}

void BM_OutputHarnessBurmese(benchmark::State& state) {
  const harness::OutputHarnessInput input = output_input(burmese_chapter());
  // The lambda holds input by reference; input is a local that lives until measure returns.
  measure(state, burmese_chapter(), [&input] { return harness::run_output_harness(input); });
}

void BM_OutputHarnessGerman(benchmark::State& state) {
  const harness::OutputHarnessInput input = output_input(german_chapter());
  measure(state, german_chapter(), [&input] { return harness::run_output_harness(input); });
}

void BM_ReviewHarnessReviseBurmese(benchmark::State& state) {
  const harness::ReviewHarnessInput input = review_input(burmese_chapter());
  measure(state, burmese_chapter(), [&input] { return harness::run_review_harness(input); });
}

void BM_ReviewHarnessReviseGerman(benchmark::State& state) {
  const harness::ReviewHarnessInput input = review_input(german_chapter());
  measure(state, german_chapter(), [&input] { return harness::run_review_harness(input); });
}

// kMillisecond sets the unit for the framework's own time columns. The ms, decode_ms and x_decode
// counters are already in milliseconds or ratios.
BENCHMARK(BM_OutputHarnessBurmese)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OutputHarnessGerman)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReviewHarnessReviseBurmese)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReviewHarnessReviseGerman)->Unit(benchmark::kMillisecond);

}  // namespace bench_output_harness
