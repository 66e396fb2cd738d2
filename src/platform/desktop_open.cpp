#include "platform/desktop_open.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <thread>

extern char** environ;

namespace talmosk::platform {
namespace {

// How often the watcher looks whether the opener has ended while its
// standard error stays open (a browser it started may hold it for hours).
constexpr int kWatchIntervalMs = 200;
constexpr std::size_t kKeptErrorBytes = 4096;

// The last non-blank line of `text`.
std::string last_line(std::string_view text) {
  const auto end = text.find_last_not_of(" \t\r\n");
  if (end == std::string_view::npos) return {};
  text = text.substr(0, end + 1);
  const auto start = text.find_last_of('\n');
  return std::string(start == std::string_view::npos ? text : text.substr(start + 1));
}

std::string exit_reason(int status) {
  if (WIFEXITED(status)) return "xdg-open exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("xdg-open was ended by signal ") + ::strsignal(WTERMSIG(status));
  return "xdg-open ended abnormally";
}

// Reads what the opener writes to standard error, keeping the tail, until it
// ends; then reports a failure. The pipe is drained to its end even after a
// success, so a browser that inherited it never blocks on a full pipe.
void watch_opener(pid_t pid, int error_fd, const OpenFailed& on_failure) {
  std::string kept;
  bool ended = false;
  int status = 0;
  std::array<char, 4096> buffer{};
  for (bool open = true; open;) {
    pollfd poll_fd{error_fd, POLLIN, 0};
    if (::poll(&poll_fd, 1, ended ? -1 : kWatchIntervalMs) > 0) {
      const ssize_t got = ::read(error_fd, buffer.data(), buffer.size());
      if (got > 0) {
        if (!ended) kept.append(buffer.data(), static_cast<std::size_t>(got));
        if (kept.size() > kKeptErrorBytes) kept.erase(0, kept.size() - kKeptErrorBytes);
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        open = false;
      }
    }
    if (!ended && ::waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      // Whatever the opener wrote before it ended is in the pipe now.
      for (ssize_t got = 0; (got = ::read(error_fd, buffer.data(), buffer.size())) > 0;) {
        kept.append(buffer.data(), static_cast<std::size_t>(got));
      }
      if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
        const std::string line = last_line(kept);
        on_failure(line.empty() ? exit_reason(status) : line);
        open = false;
      }
    }
  }
  ::close(error_fd);
  // The pipe may reach its end before the watcher sees the opener end: its
  // failure is still reported once it has ended.
  if (!ended && ::waitpid(pid, &status, 0) == pid && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    const std::string line = last_line(kept);
    on_failure(line.empty() ? exit_reason(status) : line);
  }
}

}  // namespace

core::Result<void> open_with_desktop(const std::string& target, OpenFailed on_failure) {
  std::string program = "xdg-open";
  std::string argument = target;
  char* argv[] = {program.data(), argument.data(), nullptr};

  std::array<int, 2> error_pipe{-1, -1};
  if (on_failure && ::pipe2(error_pipe.data(), O_CLOEXEC) != 0) return core::fail(std::strerror(errno));

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (on_failure) posix_spawn_file_actions_adddup2(&actions, error_pipe[1], 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (on_failure) ::close(error_pipe[1]);
  if (rc != 0) {
    if (on_failure) ::close(error_pipe[0]);
    return core::fail(std::strerror(rc));
  }
  if (!on_failure) {
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
    return {};
  }
  ::fcntl(error_pipe[0], F_SETFL, O_NONBLOCK);
  std::thread([pid, fd = error_pipe[0], report = std::move(on_failure)] { watch_opener(pid, fd, report); }).detach();
  return {};
}

}  // namespace talmosk::platform
