// Figures for one chat turn's host cost against the size of the book: the
// whole send command in process (thread check, history, context, consult
// graph, compile, the fake provider's streamed reply, stored messages and run
// trace) on a 10-chapter and a 1,000-chapter project, for each chapter
// layout (chapters.json and the split store). Each iteration runs one turn on
// each size; the counters give both times in milliseconds and their ratio
// (goal: at most 1.5). Prints figures only.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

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

// A project of `chapters` chapters in the given layout, removed at exit.
struct TurnProject {
  std::filesystem::path folder = make_bench_folder();
  TurnProject(int chapters, Layout layout) {
    if (layout == Layout::SplitStore) {
      if (!projects::write_project_workspace(folder.string(), large_project_files(chapters))) std::abort();
      return;
    }
    Json rows = Json::array();
    for (int chapter = 0; chapter < chapters; ++chapter) {
      rows.push_back(Json{{"id", chapter_id(chapter)},
                          {"title", "Chapter " + std::to_string(chapter)},
                          {"original", chapter_text(chapter)},
                          {"translated", chapter_text(chapter + kChapters)}});
    }
    std::ofstream(folder / "project.json") << Json{{"title", "Bench"}}.dump();
    std::ofstream(folder / "chapters.json") << rows.dump();
  }
  ~TurnProject() { std::filesystem::remove_all(folder); }
};

const Json& fake_settings() {
  static const Json settings{{"useFakeProvider", true},
                             {"fakeProviderResponse", std::string(600, 'r')},
                             {"modelId", "fake-model"}};
  return settings;
}

// One turn on a fresh thread (so every turn carries the same history);
// answers its wall time in milliseconds.
double timed_turn(db::AppDb& db, const TurnProject& project, benchmark::State& state) {
  auto thread = chat::create_chat_thread(db, "bench", "translation", std::nullopt, std::nullopt);
  if (!thread) {
    state.SkipWithError(thread.error().c_str());
    return 0;
  }
  const std::string thread_id = (*thread)["thread"]["id"].get<std::string>();
  const auto began = Clock::now();
  auto answer = chat::chat_send_message_stream(
      db, project.folder.string(), "bench", "translation", thread_id,
      "What does the narrator want in chapter 3? Keep it short.", std::nullopt, fake_settings(), std::nullopt,
      std::vector<std::string>{chapter_id(3)}, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  const double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
  if (!answer) state.SkipWithError(answer.error().c_str());
  return elapsed;
}

void BM_ChatTurnSmallAndLargeBook(benchmark::State& state) {
  const auto layout = static_cast<Layout>(state.range(0));
  chat::set_consult_session_port(chat::consult_graph_session_port());
  db::BenchDb db;
  if (db.get() == nullptr) {
    state.SkipWithError("could not open a bench database");
    return;
  }
  const TurnProject small(10, layout);
  const TurnProject large(kChapters, layout);
  timed_turn(*db.get(), small, state);  // warm both once: first reads fill the caches
  timed_turn(*db.get(), large, state);
  double small_ms = 0;
  double large_ms = 0;
  for (auto _ : state) {
    small_ms += timed_turn(*db.get(), small, state);
    large_ms += timed_turn(*db.get(), large, state);
  }
  const auto turns = static_cast<double>(state.iterations());
  state.counters["small_ms"] = small_ms / turns;
  state.counters["large_ms"] = large_ms / turns;
  state.counters["ratio"] = small_ms > 0 ? large_ms / small_ms : 0;
  state.SetLabel(layout == Layout::SplitStore ? "split store" : "chapters.json");
}
BENCHMARK(BM_ChatTurnSmallAndLargeBook)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace bench_chat_turn
}  // namespace talmosk::bench
