// Figures for one chat turn's host cost against the size of the book: the
// whole send command in process (thread check, history, context, consult
// graph with its preflight read of the chapter the question names, compile,
// the fake provider's streamed reply, stored messages and run trace), sent
// as the chat page sends it: the question names a chapter in the middle of
// the book, which the page resolves and sends as `contextChapterIds` and as
// the turn hints' `chapterIds`. Each row sets a long book beside a 10-chapter
// one in the same layout; each iteration runs one turn on each, so the
// 10-chapter turn (`small_ms`) is the floor printed in the same run as the
// long book's (`large_ms`). `ratio` is their quotient and `goal` the ratio
// the row must stay within: 1.2 for 1,000 chapters, 1.5 for 10,000 (split
// store, bodies of about 22 KB). `cpu_ratio` is the same quotient of the
// process's CPU time, which other work on a shared machine disturbs less than
// the wall time.
//
// The "after a pause" rows let 31 seconds pass on the process's clock before
// every turn (a ScopedClock moved on by hand, as the tests pin time), so every
// turn finds the project read cache's entries past their 30-second window, as
// a writer who thinks between questions does.
// Prints figures only.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "bench_db.hpp"
#include "beside_floor.hpp"
#include "chat/commands.hpp"
#include "chat/consult_graph_port.hpp"
#include "chat/consult_session_port.hpp"
#include "core/clock.hpp"
#include "core/json.hpp"
#include "large_project.hpp"

namespace talmosk::bench {
namespace bench_chat_turn {

using core::Json;
using Clock = std::chrono::steady_clock;

enum class Layout { ChaptersJson = 0, SplitStore = 1 };
enum class Road { NamedChapter = 0, AfterAPause = 1 };

constexpr int kSmallBook = 10;
constexpr int kBodyWords = 2750;  // about 22 KB of text per body

// A project of `chapters` chapters in the given layout, removed at exit.
struct TurnProject {
  std::filesystem::path folder = make_bench_folder();
  TurnProject(int chapters, Layout layout) {
    if (layout == Layout::SplitStore) {
      write_split_store(folder, chapters, kBodyWords);
      return;
    }
    Json rows = Json::array();
    for (int chapter = 0; chapter < chapters; ++chapter) {
      rows.push_back(Json{{"id", chapter_id(chapter)},
                          {"title", "Chapter " + std::to_string(chapter)},
                          {"original", chapter_text(chapter, kBodyWords)},
                          {"translated", chapter_text(chapter + chapters, kBodyWords)}});
    }
    std::ofstream(folder / "project.json") << Json{{"title", "Bench"}}.dump();
    std::ofstream(folder / "chapters.json") << rows.dump();
  }
  ~TurnProject() { std::filesystem::remove_all(folder); }
};

// One project per size and layout for the whole run: Google Benchmark calls a
// row's body more than once, and a long book takes seconds to write.
const TurnProject& turn_project(int chapters, Layout layout) {
  static std::map<std::pair<int, Layout>, std::unique_ptr<TurnProject>> projects;
  auto& project = projects[{chapters, layout}];
  if (!project) project = std::make_unique<TurnProject>(chapters, layout);
  return *project;
}

const Json& fake_settings() {
  static const Json settings{{"useFakeProvider", true},
                             {"fakeProviderResponse", std::string(600, 'r')},
                             {"modelId", "fake-model"}};
  return settings;
}

struct TurnTime {
  double wall_ms = 0;
  double cpu_ms = 0;  // of the whole process: steadier than the wall time on a busy machine
};

// One turn on a fresh thread (so every turn carries the same history), asking
// about the chapter in the middle of a book of `chapters`.
TurnTime timed_turn(db::AppDb& db, const TurnProject& project, int chapters, benchmark::State& state) {
  auto thread = chat::create_chat_thread(db, "bench", "translation", std::nullopt, std::nullopt);
  if (!thread) {
    state.SkipWithError(thread.error().c_str());
    return {};
  }
  const std::string thread_id = (*thread)["thread"]["id"].get<std::string>();
  const int named = chapters / 2;  // chapter_id(named) is chapter number named + 1
  const std::vector<std::string> ids{chapter_id(named)};
  const std::string question =
      "What does the narrator want in chapter " + std::to_string(named + 1) + "? Keep it short.";
  const double cpu_began = process_cpu_ms();
  const auto began = Clock::now();
  auto answer = chat::chat_send_message_stream(db, project.folder.string(), "bench", "translation", thread_id,
                                               question, std::nullopt, fake_settings(), std::nullopt, ids,
                                               std::nullopt, std::nullopt, std::nullopt, Json{{"chapterIds", ids}});
  const TurnTime spent{std::chrono::duration<double, std::milli>(Clock::now() - began).count(),
                       process_cpu_ms() - cpu_began};
  if (!answer) state.SkipWithError(answer.error().c_str());
  return spent;
}

void BM_ChatTurnSmallAndLargeBook(benchmark::State& state) {
  const auto chapters = static_cast<int>(state.range(0));
  const auto layout = static_cast<Layout>(state.range(1));
  const auto road = static_cast<Road>(state.range(2));
  chat::set_consult_session_port(chat::consult_graph_session_port());
  db::BenchDb db;
  if (db.get() == nullptr) {
    state.SkipWithError("could not open a bench database");
    return;
  }
  const TurnProject& small = turn_project(kSmallBook, layout);
  const TurnProject& large = turn_project(chapters, layout);
  // The clock starts a little ahead of the machine's, as if the books had
  // been written a while before the first question (a file written within
  // seconds of a read is read again, however long the pause), and moves
  // only when a pause is made.
  core::ManualClock clock(std::chrono::system_clock::now() + std::chrono::seconds(10));
  const core::ScopedClock scoped_clock(clock);
  const auto pause = [&] {
    if (road == Road::AfterAPause) clock.advance(std::chrono::seconds(31));
  };
  timed_turn(*db.get(), small, kSmallBook, state);  // warm both once: first reads fill the caches
  timed_turn(*db.get(), large, chapters, state);
  TurnTime small_total;
  TurnTime large_total;
  for (auto _ : state) {
    pause();
    const TurnTime small_turn = timed_turn(*db.get(), small, kSmallBook, state);
    pause();
    const TurnTime large_turn = timed_turn(*db.get(), large, chapters, state);
    small_total.wall_ms += small_turn.wall_ms;
    small_total.cpu_ms += small_turn.cpu_ms;
    large_total.wall_ms += large_turn.wall_ms;
    large_total.cpu_ms += large_turn.cpu_ms;
  }
  const auto turns = static_cast<double>(state.iterations());
  state.counters["small_ms"] = small_total.wall_ms / turns;
  state.counters["large_ms"] = large_total.wall_ms / turns;
  state.counters["ratio"] = small_total.wall_ms > 0 ? large_total.wall_ms / small_total.wall_ms : 0;
  state.counters["cpu_ratio"] = small_total.cpu_ms > 0 ? large_total.cpu_ms / small_total.cpu_ms : 0;
  state.counters["goal"] = chapters > 1000 ? 1.5 : 1.2;
  state.SetLabel(std::to_string(chapters) + " vs " + std::to_string(kSmallBook) + " chapters, " +
                 (layout == Layout::SplitStore ? "split store" : "chapters.json") +
                 (road == Road::AfterAPause ? ", each turn after a 31 s pause" : ", a named chapter"));
}
constexpr int kSplit = static_cast<int>(Layout::SplitStore);
constexpr int kNamed = static_cast<int>(Road::NamedChapter);
constexpr int kPaused = static_cast<int>(Road::AfterAPause);
BENCHMARK(BM_ChatTurnSmallAndLargeBook)
    ->ArgNames({"chapters", "layout", "road"})
    ->Args({1000, kSplit, kNamed})
    ->Args({10000, kSplit, kNamed})
    ->Args({10000, kSplit, kPaused})
    ->Args({1000, static_cast<int>(Layout::ChaptersJson), kNamed})
    ->Iterations(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace bench_chat_turn
}  // namespace talmosk::bench
