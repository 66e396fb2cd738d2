// The studio's memory while a writer opens the same long book again and
// again: the real studio of this build on a data folder of its own, a
// 10,000-chapter book on the split store (index entries as the studio writes
// them; bodies of 200 words, whose size does not count here), and 30 rounds
// of the commands the project page sends over HTTP when it opens the book,
// in its order: App Home's library, the rail's first look, the upkeep steps,
// the storage information, the workspace load, the scan and the backups, the
// storage information again once the page shows, the health, then the
// editor's chapter 1 with its bodies.
//
// Printed: the resident memory of the studio's process (VmRSS, MiB) after
// rounds 1, 5 and 30, and "rss_ratio", round 30 over round 5 (goal: at most
// 1.2); "bodies_after_info_ms", the median time of `load_chapter_bodies` for
// chapter 1 sent right after the storage information (which drops the read
// caches; the index is not to be parsed again for it); the resident
// memory of the studio's back-end workers after rounds 5 and 30 beside it,
// and "index_parsed_mib", what the book's parsed index holds as the studio's
// caches count it (core::json_heap_bytes).
//
// A book opened again is one whose files have settled, so the bench waits
// out the read cache's settle time (project_file_stamp.hpp, 3 s) after
// writing the book. Prints figures only.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "beside_floor.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/json_heap_bytes.hpp"
#include "large_project.hpp"
#include "process_memory.hpp"
#include "studio_process.hpp"

namespace talmosk::bench {
namespace bench_chapters_page_memory {

using core::Json;

constexpr int kBookChapters = 10'000;
constexpr int kBodyWords = 200;
constexpr int kRounds = 30;

double rss_mib(pid_t process) {
  return static_cast<double>(::bench::status_kib("VmRSS", std::to_string(process))) / 1024.0;
}

// The resident memory of the studio's children (its back-end workers), from
// the children lists of each of its threads.
double workers_rss_mib(const StartedStudio& studio) {
  double total = 0;
  std::error_code error;
  const std::filesystem::path tasks = "/proc/" + std::to_string(studio.pid) + "/task";
  for (std::filesystem::directory_iterator it(tasks, error), end; !error && it != end; it.increment(error)) {
    std::ifstream children(it->path() / "children");
    for (pid_t child = 0; children >> child;) total += rss_mib(child);
  }
  return total;
}

struct Memory {
  double studio_mib = 0;
  double workers_mib = 0;
};

Memory memory_of(const StartedStudio& studio) { return {rss_mib(studio.pid), workers_rss_mib(studio)}; }

void BM_OpenTheSameBookAgain(benchmark::State& state) {
  const std::filesystem::path book = make_bench_folder();
  const std::filesystem::path data = make_bench_folder();
  write_split_store(book, kBookChapters, kBodyWords);
  // What the book's parsed index holds, as the studio's caches count it.
  if (const auto text = core::read_file_bytes((book / "chapters/index.json").string())) {
    const auto index = core::parse_json(*text);
    if (index) state.counters["index_parsed_mib"] = static_cast<double>(core::json_heap_bytes(*index)) / (1024.0 * 1024.0);
  }
  ::sync();
  std::this_thread::sleep_for(std::chrono::seconds(4));

  const StartedStudio studio = start_studio({"--port", "0", "--no-browser"}, data);
  const auto line = read_line(studio.out);
  const auto ready = line ? parse_ready_line(*line) : std::nullopt;
  if (!ready) {
    state.SkipWithError("the studio printed no ready line");
    stop_studio(studio);
    return;
  }
  httplib::Client client("127.0.0.1", ready->port);
  client.set_keep_alive(true);
  // As a browser sends a request: without waiting on the delayed
  // acknowledgement of its head before the body goes.
  client.set_tcp_nodelay(true);
  client.set_read_timeout(120, 0);
  const httplib::Headers headers{{"X-Tal-Mosk-Token", ready->token}};
  const std::string path = book.string();
  // True when the command answered; `must` commands that fail stop the row.
  const auto invoke = [&](const char* command, Json args) {
    const auto reply = client.Post("/__shell/invoke", headers,
                                   core::to_compact_json(Json{{"cmd", command}, {"args", std::move(args)}}),
                                   "application/json");
    return reply && reply->status == 200 && reply->body.starts_with("{\"ok\":true");
  };
  const Json at_book = {{"projectPath", path}};
  const Json chapter_one = {{"projectPath", path}, {"chapterIds", Json::array({chapter_id(0)})}};

  CallSamples after_info;
  Memory after_1;
  Memory after_5;
  Memory after_30;
  for (auto _ : state) {
    for (int round = 1; round <= kRounds; ++round) {
      invoke("list_project_library", Json::object());
      invoke("load_project_workspace", {{"projectPath", path}, {"firstChapters", 50}});
      invoke("init_app_database", Json::object());
      invoke("migrate_project_settings_secrets", at_book);
      invoke("import_pending_proposals_bundle_command", at_book);
      bool answered = invoke("get_chapter_storage_info_command", at_book) &&
                      invoke("load_project_workspace", at_book);
      invoke("scan_project_foundation", at_book);
      invoke("list_project_backups_grouped", at_book);
      invoke("recover_queue_jobs", {{"projectId", path}});
      answered = answered && invoke("get_chapter_storage_info_command", at_book);
      invoke("compute_project_health", at_book);
      answered = answered && time_call(after_info, [&] { return invoke("load_chapter_bodies", chapter_one); });
      if (!answered) {
        state.SkipWithError("a command of the open failed");
        break;
      }
      if (round == 1) after_1 = memory_of(studio);
      if (round == 5) after_5 = memory_of(studio);
      if (round == kRounds) after_30 = memory_of(studio);
    }
  }
  stop_studio(studio);
  std::filesystem::remove_all(book);
  std::filesystem::remove_all(data);
  state.counters["rss_after_1_mib"] = after_1.studio_mib;
  state.counters["rss_after_5_mib"] = after_5.studio_mib;
  state.counters["rss_after_30_mib"] = after_30.studio_mib;
  state.counters["rss_ratio"] = after_5.studio_mib > 0 ? after_30.studio_mib / after_5.studio_mib : 0;
  state.counters["workers_after_5_mib"] = after_5.workers_mib;
  state.counters["workers_after_30_mib"] = after_30.workers_mib;
  state.counters["bodies_after_info_ms"] = median_of(after_info.wall_ms);
}
BENCHMARK(BM_OpenTheSameBookAgain)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace bench_chapters_page_memory
}  // namespace talmosk::bench
