// The studio binary of this build started as a child process for the
// benchmarks that measure it from outside: on a data folder of their own,
// its ready line read from its standard output, stopped as the desktop stops
// it. Needs TAL_MOSK_STUDIO_PATH and TAL_MOSK_BACKEND_PATH defined by the
// build (bench/CMakeLists.txt).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace talmosk::bench {

struct StartedStudio {
  pid_t pid = -1;
  int out = -1;  // the read end of its standard output
};

// Starts the studio with `arguments` and XDG_DATA_HOME at `data`; its
// standard output comes back through a pipe, its standard error is dropped.
inline StartedStudio start_studio(const std::vector<std::string>& arguments, const std::filesystem::path& data) {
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
  StartedStudio started;
  if (posix_spawn(&started.pid, TAL_MOSK_STUDIO_PATH, &actions, nullptr, argv.data(), envp.data()) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_ends[1]);
  started.out = pipe_ends[0];
  return started;
}

// The first line the process writes, without its line feed.
inline std::optional<std::string> read_line(int fd) {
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
inline std::optional<ReadyLine> parse_ready_line(const std::string& line) {
  const std::string host = "http://127.0.0.1:";
  const std::size_t at = line.find(host);
  const std::size_t query = line.find("/?token=");
  if (at == std::string::npos || query == std::string::npos) return std::nullopt;
  return ReadyLine{std::atoi(line.c_str() + at + host.size()), line.substr(query + 8)};
}

inline void stop_studio(const StartedStudio& started) {
  kill(started.pid, SIGTERM);
  int status = 0;
  waitpid(started.pid, &status, 0);
  close(started.out);
}

}  // namespace talmosk::bench
