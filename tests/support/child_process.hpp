// A child process of a test (a driver or the studio binary) with its standard
// output on a pipe, read line by line, killed when the object ends.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace talmosk::testing {

class ChildProcess {
 public:
  // Starts `args[0]` with `args`; with `env`, that environment only, else the test's.
  explicit ChildProcess(std::vector<std::string> args, std::optional<std::vector<std::string>> env = std::nullopt) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (env) {
      for (std::string& entry : *env) envp.push_back(entry.data());
      envp.push_back(nullptr);
    }
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], STDOUT_FILENO);
      close(fds[0]);
      close(fds[1]);
      if (env) {
        execve(argv[0], argv.data(), envp.data());
      } else {
        execv(argv[0], argv.data());
      }
      _exit(127);
    }
    close(fds[1]);
    out_ = fdopen(fds[0], "r");
  }
  ~ChildProcess() {
    if (pid_ > 0) stop(SIGKILL);
    if (out_ != nullptr) fclose(out_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next line of its output without the line end; none at the end.
  std::optional<std::string> next_line() {
    char* line = nullptr;
    std::size_t size = 0;
    std::optional<std::string> text;
    if (getline(&line, &size, out_) > 0) {
      text = std::string(line);
      if (!text->empty() && text->back() == '\n') text->pop_back();
    }
    free(line);
    return text;
  }

  // Sends `signal` and waits for the process to end.
  void stop(int signal) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // Sends `signal` and returns at once.
  void send(int signal) {
    if (pid_ > 0) ::kill(pid_, signal);
  }

  // Waits for the end; the exit status, or -1 when a signal ended it.
  int wait_exit() {
    const int status = wait_status();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Waits for the end; the signal that ended it, or 0 when it exited.
  int wait_signal() {
    const int status = wait_status();
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }

 private:
  int wait_status() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

  pid_t pid_ = -1;
  FILE* out_ = nullptr;
};

}  // namespace talmosk::testing
