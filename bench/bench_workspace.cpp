// Workspace load and save of a large project on the split chapter store:
// 1,000 chapters of about 2,000 words each (about two million words). The
// load is measured from disk (the read cache is dropped before each round),
// once as the catalog the page opens with and once with every body; the
// save writes the index and every body as one batch. Peak resident memory
// of the process is reported beside each figure.
//
// Every body through the shell: `load_chapter_bodies` for all 1,000 chapters
// dispatched by the real command table behind the loopback server, asked by
// a keep-alive client that accepts compression as a browser does, beside its
// floor in the same run: reading the same files and parsing the index with
// the same JSON library. The ratio of the two is the figure. A third row
// asks the same with a plain socket client, to show the shell's own cost
// apart from the library client's.
//
// Changing one body with save_chapter_content_store: the rows are the
// catalog (bodies not loaded) with one body's new text, taken by the worker
// from its request line, in the 1,000-chapter book beside the same change in
// a 10-chapter book, the floor, in the same run. The save should cost what
// the changed body costs, so the printed ratio should stay near 1. The same
// change through the one-chapter save (the page's road for an edited
// chapter) at 10,000 chapters, beside its 10-chapter floor.
//
// Opening a book of 10,000 chapters through the shell (the workspace load the
// page sends first) beside the 10-chapter open, with App Home's load printed
// from the same rounds.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "beside_floor.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/unicode.hpp"
#include "chapters/chapter_storage_methods.hpp"
#include "db/app_db.hpp"
#include "large_project.hpp"
#include "project_host/chapters/chapter_store.hpp"
#include "project_host/files/project_document_snapshots.hpp"
#include "project_host/files/project_file_stamp.hpp"
#include "project_host/files/project_read_cache.hpp"
#include "projects/workspace_load.hpp"
#include "projects/workspace_save.hpp"
#include "shell/commands/command_context.hpp"
#include "shell/commands/dispatcher.hpp"
#include "shell/server/loopback_server.hpp"

namespace bench_workspace {

using talmosk::core::Json;

using talmosk::bench::CallSamples;
using talmosk::bench::chapter_id;
using talmosk::bench::median_of;
using talmosk::bench::process_cpu_ms;
using talmosk::bench::report_against_floor;
using talmosk::bench::time_call;
using talmosk::bench::chapter_text;
using talmosk::bench::make_bench_folder;
using talmosk::bench::kChapters;
using talmosk::bench::LargeProject;
using talmosk::bench::peak_resident_mib;

LargeProject& project() { return talmosk::bench::large_project(); }


void BM_LoadAllChapterBodies(benchmark::State& state) {
  const std::string path = project().folder.string();
  std::vector<std::string> ids;
  for (int chapter = 0; chapter < kChapters; ++chapter) ids.push_back(chapter_id(chapter));
  for (auto _ : state) {
    talmosk::project_host::invalidate_project_read_cache(path);
    auto rows = talmosk::project_host::load_chapter_rows_by_ids(path, ids);
    if (!rows) state.SkipWithError(rows.error().c_str());
    benchmark::DoNotOptimize(rows);
  }
  state.counters["peak_rss_mib"] = peak_resident_mib();
}
BENCHMARK(BM_LoadAllChapterBodies)->Unit(benchmark::kMillisecond);

// On a busy machine the shell's hand-offs between threads wait for a core, so
// its wall time says more about the machine than about the code; the CPU
// time of all threads together (beside_floor.hpp) is printed beside it.

std::vector<std::string> all_chapter_ids() {
  std::vector<std::string> ids;
  for (int chapter = 0; chapter < kChapters; ++chapter) ids.push_back(chapter_id(chapter));
  return ids;
}

// The floor of every body through the shell: reading the same files and
// parsing the index with the same JSON library, on one thread.
void read_bodies_floor(const std::filesystem::path& folder) {
  auto index = talmosk::core::read_file_bytes(folder / "chapters/index.json");
  if (!index || !talmosk::core::is_valid_utf8(*index)) std::abort();
  auto entries = talmosk::core::parse_json(*index);
  if (!entries) std::abort();
  std::size_t bytes = 0;
  for (const Json& entry : *entries) {
    const std::filesystem::path chapter = folder / "chapters/content" / entry.at("id").get<std::string>();
    for (const char* body : {"source.md", "translated.md"}) {
      auto text = talmosk::core::read_file_bytes(chapter / body);
      if (text && talmosk::core::is_valid_utf8(*text)) bytes += text->size();
    }
  }
  benchmark::DoNotOptimize(bytes);
}

// Each iteration makes the call once (the read cache dropped first) and runs
// its floor once, in turn, so both meet the machine in the same state.
template <class Call, class Floor>
void run_against_floor(benchmark::State& state, Call&& call, Floor&& floor_call) {
  const std::string folder = project().folder.string();
  CallSamples called;
  CallSamples floor;
  for (auto _ : state) {
    const bool answered = time_call(called, [&] {
      talmosk::project_host::invalidate_project_read_cache(folder);
      return call();
    });
    if (!answered) {
      state.SkipWithError("the call failed");
      return;
    }
    time_call(floor, [&] {
      floor_call();
      return true;
    });
  }
  report_against_floor(state, called, floor);
}

template <class Invoke>
void run_against_bodies_floor(benchmark::State& state, Invoke&& invoke) {
  run_against_floor(state, std::forward<Invoke>(invoke), [] { read_bodies_floor(project().folder); });
}

// Every entry of a folder and of the folders beneath it, as the system lists
// them (no link followed).
std::size_t list_folder_tree(const std::string& folder) {
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) return 0;
  std::size_t entries = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    ++entries;
    if (entry->d_type == DT_DIR) entries += list_folder_tree(folder + "/" + entry->d_name);
  }
  ::closedir(listing);
  return entries;
}

// The catalog's floor: listing the project's folders (the workspace load
// first looks through them for staging files a killed save left), reading
// and parsing the project's documents and the index with the same JSON
// library, and asking the system whether each body file is there.
void read_catalog_floor(const std::filesystem::path& folder) {
  std::size_t present = list_folder_tree(folder.string());
  for (const char* document : {"project.json", "chapters/index.json"}) {
    auto text = talmosk::core::read_file_bytes(folder / document);
    if (!text || !talmosk::core::is_valid_utf8(*text)) std::abort();
    auto parsed = talmosk::core::parse_json(*text);
    if (!parsed) std::abort();
    if (!parsed->is_array()) continue;
    for (const Json& entry : *parsed) {
      const std::filesystem::path chapter = folder / "chapters/content" / entry.at("id").get<std::string>();
      for (const char* body : {"source.md", "translated.md"}) {
        struct stat info {};
        if (::stat((chapter / body).c_str(), &info) == 0 && S_ISREG(info.st_mode)) ++present;
      }
    }
  }
  benchmark::DoNotOptimize(present);
}

void BM_LoadWorkspaceCatalog(benchmark::State& state) {
  const std::string path = project().folder.string();
  run_against_floor(
      state, [&] { return talmosk::projects::read_project_workspace(path).has_value(); },
      [] { read_catalog_floor(project().folder); });
  state.counters["peak_rss_mib"] = peak_resident_mib();
}
BENCHMARK(BM_LoadWorkspaceCatalog)->Unit(benchmark::kMillisecond)->UseRealTime();

// The studio's shell around the real command table, on a fresh app.db.
struct ShellUnderTest {
  std::filesystem::path data = make_bench_folder();
  std::unique_ptr<talmosk::db::AppDb> db;
  std::unique_ptr<talmosk::shell::CommandContext> context;
  std::unique_ptr<talmosk::shell::LoopbackServer> server;
  ShellUnderTest() {
    auto opened = talmosk::db::open_app_db_at(data / "app.db");
    if (!opened) std::abort();
    db = std::move(*opened);
    context = std::make_unique<talmosk::shell::CommandContext>(talmosk::shell::CommandContext{*db});
    auto started = talmosk::shell::LoopbackServer::start({.sink = [this](talmosk::shell::Invocation invocation) {
      talmosk::shell::dispatch_invoke(std::move(invocation), *context);
    }});
    if (!started) std::abort();
    server = std::move(*started);
  }
  ~ShellUnderTest() {
    server.reset();
    std::filesystem::remove_all(data);
  }
};

void BM_ChapterBodiesThroughShell(benchmark::State& state) {
  const std::string path = project().folder.string();
  ShellUnderTest shell;
  httplib::Client client("127.0.0.1", shell.server->port());
  client.set_keep_alive(true);
  client.set_read_timeout(60, 0);
  const httplib::Headers headers{{"X-Tal-Mosk-Token", shell.server->token()},
                                 {"Accept-Encoding", "gzip, deflate, br"}};
  const std::string body = talmosk::core::to_compact_json(
      Json{{"cmd", "load_chapter_bodies"}, {"args", {{"projectPath", path}, {"chapterIds", all_chapter_ids()}}}});
  std::size_t reply_bytes = 0;
  std::string received;
  // The client takes the body into one buffer sized from Content-Length, as
  // a browser does, rather than growing a string block by block.
  httplib::Request request;
  request.method = "POST";
  request.path = "/__shell/invoke";
  request.headers = headers;
  request.headers.emplace("Content-Type", "application/json");
  request.body = body;
  request.response_handler = [&received](const httplib::Response& response) {
    received.clear();
    received.reserve(response.get_header_value<std::uint64_t>("Content-Length"));
    return true;
  };
  request.content_receiver = [&received](const char* data, std::size_t length, std::uint64_t, std::uint64_t) {
    received.append(data, length);
    return true;
  };
  run_against_bodies_floor(state, [&] {
    auto reply = client.send(request);
    reply_bytes = received.size();
    return reply && reply->status == 200 && received.rfind("{\"ok\":true", 0) == 0;
  });
  state.counters["reply_mib"] = static_cast<double>(reply_bytes) / (1024.0 * 1024.0);
}
BENCHMARK(BM_ChapterBodiesThroughShell)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same invoke from a client that reads the reply straight into one
// buffer sized from Content-Length, as many bytes per read as have arrived.
// The library client above reads 4 KB at a time and polls the socket before
// each read (some 15,000 system calls for a 30 MB reply), which on this
// machine costs about as much as the shell's whole work; this row shows the
// shell's own cost apart from that.
int connect_loopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) std::abort();
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

// One request on the kept-alive connection; the reply's body lands in `body`.
bool invoke_over_socket(int fd, const std::string& request, std::string& body) {
  for (std::size_t sent = 0; sent < request.size();) {
    const ssize_t wrote = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (wrote <= 0) return false;
    sent += static_cast<std::size_t>(wrote);
  }
  std::string head;
  std::array<char, 4096> block{};
  std::size_t head_end = std::string::npos;
  while (head_end == std::string::npos) {
    const ssize_t got = ::recv(fd, block.data(), block.size(), 0);
    if (got <= 0) return false;
    head.append(block.data(), static_cast<std::size_t>(got));
    head_end = head.find("\r\n\r\n");
  }
  const std::size_t length_at = head.find("Content-Length: ");
  if (!head.starts_with("HTTP/1.1 200") || length_at == std::string::npos || length_at > head_end) return false;
  const std::size_t length = std::stoull(head.substr(length_at + 16));
  body.clear();
  body.reserve(length);
  body.append(head, head_end + 4);
  const std::size_t arrived = body.size();
  body.resize_and_overwrite(length, [&](char* data, std::size_t) {
    std::size_t filled = std::min(arrived, length);
    while (filled < length) {
      const ssize_t got = ::recv(fd, data + filled, length - filled, 0);
      if (got <= 0) break;
      filled += static_cast<std::size_t>(got);
    }
    return filled;
  });
  return body.size() == length;
}

// The HTTP request of one invoke with `body` ({"cmd", "args"}), as a page sends it.
std::string invoke_request(const ShellUnderTest& shell, const std::string& body) {
  const std::string host = "127.0.0.1:" + std::to_string(shell.server->port());
  return "POST /__shell/invoke HTTP/1.1\r\nHost: " + host + "\r\nX-Tal-Mosk-Token: " + shell.server->token() +
         "\r\nAccept-Encoding: gzip, deflate, br\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

void BM_ChapterBodiesThroughShellPlainClient(benchmark::State& state) {
  const std::string path = project().folder.string();
  ShellUnderTest shell;
  const std::string body = talmosk::core::to_compact_json(
      Json{{"cmd", "load_chapter_bodies"}, {"args", {{"projectPath", path}, {"chapterIds", all_chapter_ids()}}}});
  const std::string request = invoke_request(shell, body);
  const int fd = connect_loopback(shell.server->port());
  std::string received;
  run_against_bodies_floor(state, [&] {
    return invoke_over_socket(fd, request, received) && received.starts_with("{\"ok\":true");
  });
  ::close(fd);
  state.counters["reply_mib"] = static_cast<double>(received.size()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_ChapterBodiesThroughShellPlainClient)->Unit(benchmark::kMillisecond)->UseRealTime();

// Opening a book, as far as the back end goes: the workspace load through the
// shell as the page sends it (the catalog without bodies, the project's
// documents, the reply's text), the read cache dropped before each, in a book
// of `chapters` chapters beside the same load of a 10-chapter book (the
// floor), taken in turn. No body is read, so the bodies' size does not count.
// App Home's load (the two commands it sends) and the page's first look (the
// rail's first 50 rows and the whole count, which the page shows while the
// rest of the open runs) are timed in the same rounds and printed as
// "app_home_ms", "first_look_ms" and "first_look_ratio" (over the floor); the
// page's own goal (the first rail row within 1.5 s and within twice App
// Home's load, page start included) is measured by the page's bench.
void BM_OpenWorkspace(benchmark::State& state) {
  LargeProject big(static_cast<int>(state.range(0)));
  LargeProject small(10);
  ShellUnderTest shell;
  const auto open_request = [&shell](const LargeProject& book) {
    return invoke_request(shell, talmosk::core::to_compact_json(Json{
                                     {"cmd", "load_project_workspace"}, {"args", {{"projectPath", book.folder.string()}}}}));
  };
  const std::string big_open = open_request(big);
  const std::string small_open = open_request(small);
  // The page's first look: the rail's first 50 rows and the whole count, read beside the rest of the open.
  const std::string big_first_look = invoke_request(
      shell, talmosk::core::to_compact_json(Json{{"cmd", "load_project_workspace"},
                                                 {"args", {{"projectPath", big.folder.string()}, {"firstChapters", 50}}}}));
  const std::string home_database = invoke_request(shell, R"({"cmd":"init_app_database","args":{}})");
  const std::string home_library = invoke_request(shell, R"({"cmd":"list_project_library","args":{}})");
  // The made books' writes are flushed first, so that no round waits on their write-back.
  ::sync();
  const int fd = connect_loopback(shell.server->port());
  std::string received;
  std::size_t reply_bytes = 0;
  const auto invoke = [&](const std::string& request) {
    return invoke_over_socket(fd, request, received) && received.starts_with("{\"ok\":true");
  };
  const auto open = [&](const LargeProject& book, const std::string& request) {
    talmosk::project_host::invalidate_project_read_cache(book.folder.string());
    return invoke(request);
  };
  CallSamples opened;
  CallSamples floor;
  CallSamples home;
  CallSamples first_look;
  for (auto _ : state) {
    const bool answered = time_call(opened, [&] { return open(big, big_open); }) &&
                          (reply_bytes = received.size(), time_call(floor, [&] { return open(small, small_open); })) &&
                          time_call(home, [&] { return invoke(home_database) && invoke(home_library); }) &&
                          time_call(first_look, [&] { return open(big, big_first_look); });
    if (!answered) {
      state.SkipWithError("the call failed");
      break;
    }
  }
  ::close(fd);
  report_against_floor(state, opened, floor);
  state.counters["app_home_ms"] = median_of(home.wall_ms);
  state.counters["first_look_ms"] = median_of(first_look.wall_ms);
  state.counters["first_look_ratio"] = median_of(floor.wall_ms) > 0 ? median_of(first_look.wall_ms) / median_of(floor.wall_ms) : 0;
  state.counters["reply_mib"] = static_cast<double>(reply_bytes) / (1024.0 * 1024.0);
}
BENCHMARK(BM_OpenWorkspace)->Arg(10'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// A book of `chapters` chapters ready for saves in which only the source of
// its middle chapter changes: catalog rows for every other body, and the
// request line the host sends the worker for that save.
// How a book's page saves one changed body: the whole list of catalog rows
// (the list save), or that chapter's row alone (the one-chapter save).
enum class SaveRoad { WholeList, OneChapter };

class OneChangedBodyBook {
 public:
  explicit OneChangedBodyBook(int chapters, SaveRoad road = SaveRoad::WholeList)
      : book_(chapters), path_(book_.folder.string()), road_(road) {
    for (int chapter = 0; chapter < chapters; ++chapter) {
      rows_.push_back(Json{{"id", chapter_id(chapter)}, {"title", "Chapter " + std::to_string(chapter)},
                           {"original", ""}, {"translated", ""}, {"hasSource", true}, {"hasTranslated", true}});
    }
    const auto changed = static_cast<std::size_t>(chapters / 2);
    for (std::size_t text = 0; text < lines_.size(); ++text) {
      rows_[changed]["original"] = chapter_text(1) + (text == 0 ? "first" : "second");
      lines_[text] = talmosk::core::to_compact_json(
          road == SaveRoad::WholeList
              ? Json{{"method", "save_chapter_content_store"}, {"payload", {{"projectPath", path_}, {"chapters", rows_}}}}
              : Json{{"method", "save_chapter_content"}, {"payload", {{"projectPath", path_}, {"chapter", rows_[changed]}}}});
    }
  }

  // The first save states every entry's body locations, which the made
  // book's index lacks, and so writes the index once; it is not timed.
  talmosk::core::Result<Json> first_save() {
    return talmosk::chapters::worker::save_chapter_content_store_rows(path_, rows_);
  }

  // The worker's request for a save with the next of two texts, parsed from
  // its line as the worker parses it.
  talmosk::core::Result<Json> next_request() { return talmosk::core::parse_json(lines_[round_++ % lines_.size()]); }

  // The save of a parsed request as the worker runs it: the project's cached
  // documents dropped (another process may have written), the rows saved.
  bool save(const Json& request) {
    talmosk::project_host::invalidate_project_read_cache(path_);
    if (road_ == SaveRoad::OneChapter) {
      return talmosk::chapters::worker::save_chapter_content_row(path_, request.at("payload").at("chapter")).has_value();
    }
    const Json& rows = request.at("payload").at("chapters");
    return talmosk::chapters::worker::save_chapter_content_store_rows(path_, rows).has_value();
  }

 private:
  LargeProject book_;
  std::string path_;
  SaveRoad road_;
  Json rows_ = Json::array();
  std::array<std::string, 2> lines_;
  std::size_t round_ = 0;
};

double cpu_clock_ms(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct SaveSamples {
  CallSamples save;  // wall time and the saving thread's CPU time
  std::vector<double> request_cpu_ms;
  double user_ms_total = 0;  // the saving thread's user-space time over all saves
};

// The user-space CPU time of this thread, in milliseconds. The kernel keeps it
// by sampling, so it is read over many saves, never for one.
double thread_user_ms() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec) * 1e3 + static_cast<double>(usage.ru_utime.tv_usec) / 1e3;
}

// Parses the next request, then times its save: wall time and the CPU time of
// this thread, on which the whole save runs. The request's JSON tree, parsed
// before the save and destroyed after it, is timed on its own (CPU).
bool timed_save(OneChangedBodyBook& book, SaveSamples& samples) {
  const double parse_started = cpu_clock_ms(CLOCK_THREAD_CPUTIME_ID);
  auto request = book.next_request();
  double tree_ms = cpu_clock_ms(CLOCK_THREAD_CPUTIME_ID) - parse_started;
  if (!request) return false;
  const auto wall_started = std::chrono::steady_clock::now();
  const double cpu_started = cpu_clock_ms(CLOCK_THREAD_CPUTIME_ID);
  const double user_started = thread_user_ms();
  const bool saved = book.save(*request);
  samples.user_ms_total += thread_user_ms() - user_started;
  samples.save.cpu_ms.push_back(cpu_clock_ms(CLOCK_THREAD_CPUTIME_ID) - cpu_started);
  samples.save.wall_ms.push_back(
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall_started).count());
  const double drop_started = cpu_clock_ms(CLOCK_THREAD_CPUTIME_ID);
  *request = Json();
  tree_ms += cpu_clock_ms(CLOCK_THREAD_CPUTIME_ID) - drop_started;
  samples.request_cpu_ms.push_back(tree_ms);
  return saved;
}

// The save of one changed body in the 1,000-chapter book beside the same
// save in a 10-chapter book (the floor), taken in turn in each iteration so
// that both meet the disk in the same state. Medians of each; the ratios are
// the figures to read: "ratio" on wall time, "cpu_ratio" on the CPU time of
// the saving thread (which fsync's wait does not count). The JSON tree the
// worker makes of the request line (parsed, then destroyed), whose bytes grow
// with the book by the protocol (the page sends every row), is printed beside
// them ("request_cpu_ms"), with "worker_cpu_ratio" for the tree and the save
// together. The kernel's share of the save's CPU time (fsync, rename, the
// new inode of the staged body) swings with the disk and the file system's
// state; "user_ms", "floor_user_ms" and "user_ratio" give the user-space time
// alone, as means over all saves.
void run_one_changed_body(benchmark::State& state, OneChangedBodyBook& big, OneChangedBodyBook& floor) {
  for (OneChangedBodyBook* book : {&big, &floor}) {
    if (auto first = book->first_save(); !first) {
      state.SkipWithError(first.error().c_str());
      return;
    }
  }
  // The books' own writes are flushed first: a save timed while the disk
  // still writes back the 30 MB of a just-made book waits on that in fsync.
  ::sync();
  // A book's index is written when chapters are added, renamed or moved, not
  // when a body is typed into: by the time a body is saved it is older than
  // the settle time below which a kept index is not trusted, and each save
  // then checks it by identity instead of parsing it. The index is let age
  // that long (a save right after an index write reads it again).
  std::this_thread::sleep_for(talmosk::project_host::kStampSettleTime + std::chrono::milliseconds(100));
  SaveSamples big_samples;
  SaveSamples floor_samples;
  bool big_first = true;
  for (auto _ : state) {
    // The order alternates so that neither book always follows the other's fsync.
    const bool saved = big_first ? timed_save(big, big_samples) && timed_save(floor, floor_samples)
                                 : timed_save(floor, floor_samples) && timed_save(big, big_samples);
    big_first = !big_first;
    if (!saved) {
      state.SkipWithError("the save failed");
      break;
    }
  }
  report_against_floor(state, big_samples.save, floor_samples.save);
  const double cpu = median_of(big_samples.save.cpu_ms);
  const double floor_cpu = median_of(floor_samples.save.cpu_ms);
  const double request = median_of(big_samples.request_cpu_ms);
  const double floor_request = median_of(floor_samples.request_cpu_ms);
  state.counters["request_cpu_ms"] = request;
  state.counters["floor_request_cpu_ms"] = floor_request;
  state.counters["worker_cpu_ratio"] = floor_cpu + floor_request > 0 ? (cpu + request) / (floor_cpu + floor_request) : 0;
  const auto mean_user_ms = [](const SaveSamples& samples) {
    return samples.save.cpu_ms.empty() ? 0
                                       : samples.user_ms_total / static_cast<double>(samples.save.cpu_ms.size());
  };
  const double user = mean_user_ms(big_samples);
  const double floor_user = mean_user_ms(floor_samples);
  state.counters["user_ms"] = user;
  state.counters["floor_user_ms"] = floor_user;
  state.counters["user_ratio"] = floor_user > 0 ? user / floor_user : 0;
}

void BM_SaveOneChangedBody(benchmark::State& state) {
  OneChangedBodyBook big(kChapters);
  OneChangedBodyBook floor(10);
  run_one_changed_body(state, big, floor);
}
BENCHMARK(BM_SaveOneChangedBody)->Unit(benchmark::kMillisecond)->UseRealTime();

// The page's road for one edited chapter: that chapter's row alone, through
// save_chapter_content, in a book of 10,000 chapters beside the same save in
// a 10-chapter book (the floor). Its cost should not grow with the book: the
// goal is a ratio of at most 1.2.
void BM_SaveOneChapter(benchmark::State& state) {
  OneChangedBodyBook big(static_cast<int>(state.range(0)), SaveRoad::OneChapter);
  OneChangedBodyBook floor(10, SaveRoad::OneChapter);
  run_one_changed_body(state, big, floor);
}
BENCHMARK(BM_SaveOneChapter)->Arg(10'000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SaveWholeWorkspace(benchmark::State& state) {
  LargeProject& large = project();
  const std::string path = large.folder.string();
  for (auto _ : state) {
    auto saved = talmosk::projects::write_project_workspace(path, large.files);
    if (!saved) state.SkipWithError(saved.error().c_str());
  }
  state.counters["peak_rss_mib"] = peak_resident_mib();
}
BENCHMARK(BM_SaveWholeWorkspace)->Unit(benchmark::kMillisecond);

}  // namespace bench_workspace
