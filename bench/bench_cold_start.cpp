// Cold start of the studio to its first answered command: the real binary of
// this build started on a fresh data folder (so app.db is created and every
// migration runs), its ready line read from its standard output, and one
// command the page sends when it opens (`list_project_library`) answered
// through the loopback server. Beside it, its floor in the same run: the same
// binary started with an option it refuses, which loads the same libraries
// and runs the same static initialisation, then stops. The figure is the
// time to the answer ("ms") beside the floor and their difference, which is
// what the studio itself spends before it can answer.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <httplib.h>

extern char** environ;

namespace bench_cold_start {

struct Started {
  pid_t pid = -1;
  int out = -1;  // the read end of its standard output
};

// Starts the studio with `arguments` and XDG_DATA_HOME at `data`; its
// standard output comes back through a pipe, its standard error is dropped.
Started start_studio(const std::vector<std::string>& arguments, const std::filesystem::path& data) {
  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> environment = {"XDG_DATA_HOME=" + data.string(), "HOME=" + data.string(),
                                          std::string("TAL_MOSK_BACKEND_EXE=") + TAL_MOSK_BACKEND_PATH};
  if (const char* path = std::getenv("PATH")) environment.push_back(std::string("PATH=") + path);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text = {TAL_MOSK_STUDIO_PATH};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : argv_text) argv.push_back(argument.data());
  argv.push_back(nullptr);
  Started started;
  if (posix_spawn(&started.pid, TAL_MOSK_STUDIO_PATH, &actions, nullptr, argv.data(), envp.data()) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_ends[1]);
  started.out = pipe_ends[0];
  return started;
}

// The first line the process writes, without its line feed.
std::optional<std::string> read_line(int fd) {
  std::string line;
  char c = 0;
  while (true) {
    const ssize_t got = read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    if (c == '\n') return line;
    line.push_back(c);
  }
}

struct ReadyLine {
  int port = 0;
  std::string token;
};

// "Tal Mosk Studio is running at http://127.0.0.1:<port>/?token=<token>"
std::optional<ReadyLine> parse_ready_line(const std::string& line) {
  const std::string host = "http://127.0.0.1:";
  const std::size_t at = line.find(host);
  const std::size_t query = line.find("/?token=");
  if (at == std::string::npos || query == std::string::npos) return std::nullopt;
  return ReadyLine{std::atoi(line.c_str() + at + host.size()), line.substr(query + 8)};
}

std::filesystem::path fresh_data_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tal-mosk-cold-XXXXXX").string();
  if (!mkdtemp(pattern.data())) std::abort();
  return pattern;
}

void stop_studio(const Started& started) {
  kill(started.pid, SIGTERM);
  int status = 0;
  waitpid(started.pid, &status, 0);
  close(started.out);
}

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_ColdStartToFirstCommand(benchmark::State& state) {
  double total_ms = 0;
  double ready_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::filesystem::path data = fresh_data_folder();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    const Started studio = start_studio({"--port", "0", "--no-browser"}, data);
    const auto line = read_line(studio.out);
    const auto ready = line ? parse_ready_line(*line) : std::nullopt;
    if (!ready) {
      state.SkipWithError("the studio printed no ready line");
      stop_studio(studio);
      break;
    }
    ready_ms += ms_since(start);
    httplib::Client client("127.0.0.1", ready->port);
    const auto reply = client.Post("/__shell/invoke", {{"X-Tal-Mosk-Token", ready->token}},
                                   R"({"cmd":"list_project_library","args":{}})", "application/json");
    total_ms += ms_since(start);
    if (!reply || reply->status != 200 || reply->body.rfind("{\"ok\":true", 0) != 0) {
      state.SkipWithError("list_project_library was not answered");
    }
    state.PauseTiming();
    stop_studio(studio);
    std::filesystem::remove_all(data);
    state.ResumeTiming();
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["ms"] = total_ms / runs;
  state.counters["ready_ms"] = ready_ms / runs;
}
BENCHMARK(BM_ColdStartToFirstCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// The floor: the same binary, the same libraries and static initialisation,
// stopped by its argument check before it opens anything.
void BM_ColdStartFloor(benchmark::State& state) {
  const std::filesystem::path data = fresh_data_folder();
  double total_ms = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const Started studio = start_studio({"--bogus"}, data);
    int status = 0;
    waitpid(studio.pid, &status, 0);
    close(studio.out);
    total_ms += ms_since(start);
  }
  state.counters["ms"] = total_ms / static_cast<double>(state.iterations());
  std::filesystem::remove_all(data);
}
BENCHMARK(BM_ColdStartFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace bench_cold_start
