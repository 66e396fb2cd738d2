// Figures for one chat turn's host cost against the size of the book: the
// whole send command in process (thread check, history, context, consult
// graph with its preflight read of the chapter the question names, compile,
// the fake provider's streamed reply, stored messages and run trace). Each
// row sets a long book beside a 10-chapter one in the same layout; each
// iteration runs one turn on each, so the 10-chapter turn (`small_ms`) is the
// floor printed in the same run as the long book's (`large_ms`). `ratio` is
// their quotient and `goal` the ratio the row must stay within: 1.2 for
// 1,000 chapters, 1.5 for 10,000 (split store, bodies of about 22 KB).
// `cpu_ratio` is the same quotient of the process's CPU time, which other
// work on a shared machine disturbs less than the wall time.
// Prints figures only.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "bench_db.hpp"
#include "chat/commands.hpp"
#include "chat/consult_graph_port.hpp"
#include "chat/consult_session_port.hpp"
#include "core/json.hpp"
#include "large_project.hpp"

namespace talmosk::bench {
namespace bench_chat_turn {

using core::Json;
using Clock = std::chrono::steady_clock;

enum class Layout { ChaptersJson = 0, SplitStore = 1 };

constexpr int kSmallBook = 10;
constexpr int kBodyWords = 2750;  // about 22 KB of text per body

// A split-store project: the bodies written straight to their files (a
// 10,000-chapter book is about 440 MB of text, and the studio's batch save
// syncs every file), then the index and project file through the studio.
void write_split_store(const std::filesystem::path& folder, int chapters) {
  Json index = Json::array();
  for (int chapter = 0; chapter < chapters; ++chapter) {
    const std::string id = chapter_id(chapter);
    index.push_back(Json{{"id", id}, {"title", "Chapter " + std::to_string(chapter)}});
    const std::filesystem::path bodies = folder / "chapters" / "content" / id;
    std::filesystem::create_directories(bodies);
    std::ofstream(bodies / "source.md") << chapter_text(chapter, kBodyWords);
    std::ofstream(bodies / "translated.md") << chapter_text(chapter + chapters, kBodyWords);
  }
  const Json files{{"project.json", Json{{"title", "Bench"}}}, {"chapters/index.json", std::move(index)}};
  if (!projects::write_project_workspace(folder.string(), files)) std::abort();
}

// A project of `chapters` chapters in the given layout, removed at exit.
struct TurnProject {
  std::filesystem::path folder = make_bench_folder();
  TurnProject(int chapters, Layout layout) {
    if (layout == Layout::SplitStore) {
      write_split_store(folder, chapters);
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

double process_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// One turn on a fresh thread (so every turn carries the same history).
TurnTime timed_turn(db::AppDb& db, const TurnProject& project, benchmark::State& state) {
  auto thread = chat::create_chat_thread(db, "bench", "translation", std::nullopt, std::nullopt);
  if (!thread) {
    state.SkipWithError(thread.error().c_str());
    return {};
  }
  const std::string thread_id = (*thread)["thread"]["id"].get<std::string>();
  const double cpu_began = process_cpu_ms();
  const auto began = Clock::now();
  auto answer = chat::chat_send_message_stream(
      db, project.folder.string(), "bench", "translation", thread_id,
      "What does the narrator want in chapter 3? Keep it short.", std::nullopt, fake_settings(), std::nullopt,
      std::vector<std::string>{chapter_id(3)}, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  const TurnTime spent{std::chrono::duration<double, std::milli>(Clock::now() - began).count(),
                       process_cpu_ms() - cpu_began};
  if (!answer) state.SkipWithError(answer.error().c_str());
  return spent;
}

void BM_ChatTurnSmallAndLargeBook(benchmark::State& state) {
  const auto chapters = static_cast<int>(state.range(0));
  const auto layout = static_cast<Layout>(state.range(1));
  chat::set_consult_session_port(chat::consult_graph_session_port());
  db::BenchDb db;
  if (db.get() == nullptr) {
    state.SkipWithError("could not open a bench database");
    return;
  }
  const TurnProject& small = turn_project(kSmallBook, layout);
  const TurnProject& large = turn_project(chapters, layout);
  timed_turn(*db.get(), small, state);  // warm both once: first reads fill the caches
  timed_turn(*db.get(), large, state);
  TurnTime small_total;
  TurnTime large_total;
  for (auto _ : state) {
    const TurnTime small_turn = timed_turn(*db.get(), small, state);
    const TurnTime large_turn = timed_turn(*db.get(), large, state);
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
                 (layout == Layout::SplitStore ? "split store" : "chapters.json"));
}
BENCHMARK(BM_ChatTurnSmallAndLargeBook)
    ->Args({1000, static_cast<int>(Layout::SplitStore)})
    ->Args({10000, static_cast<int>(Layout::SplitStore)})
    ->Args({1000, static_cast<int>(Layout::ChaptersJson)})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace bench_chat_turn
}  // namespace talmosk::bench
