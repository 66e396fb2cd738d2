// One started back-end worker process and its three pipes.
//
// A `WorkerProcess` owns the child and the host ends of its standard input,
// output and error. Standard input sits behind a lock of its own inside a
// shared `WorkerStdin`, so a second holder (the control handle of the worker
// bridge) can write a line while a call is reading. Standard output is read
// line by line through an 8192-byte buffer that keeps what it has read from
// one call to the next. Standard error is drained all the time by a thread of
// the process into a bounded buffer, so a chatty worker never blocks on a
// full pipe; its first kStderrKeepBytes bytes are kept, the rest is dropped.
//
// No zombies and no leaked children: the pid lives in a shared `ChildProcess`
// that kills (SIGKILL) and reaps exactly once, and never signals a pid it has
// already reaped. Destroying a `WorkerProcess` kills and reaps its child when
// that has not happened yet, then stops the drain thread and closes the pipes.
//
// The first start ignores SIGPIPE for the whole process, so writing to a dead
// worker is an EPIPE error value instead of a crash; started children get the
// default SIGPIPE disposition and an empty signal mask back.
//
// Thread-safety: `WorkerStdin` and `ChildProcess` may be used from any thread.
// The other members of `WorkerProcess` (reading output, taking the error
// text) are for one thread at a time: the owner that holds the process.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/result.hpp"

namespace talmosk::runtime {

// A program and its arguments (argv[1..]); the program is looked up on PATH
// when it holds no slash. Never run through a shell.
struct WorkerCommand {
  std::string program;
  std::vector<std::string> args;

  bool operator==(const WorkerCommand&) const = default;
};

// Size of the standard output reader's buffer.
inline constexpr std::size_t kWorkerReadBufferBytes = 8192;
// How much of the worker's standard error is kept for error texts.
inline constexpr std::size_t kStderrKeepBytes = 64 * 1024;

// An owned file descriptor, closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  int release() noexcept;
  void reset(int fd = -1) noexcept;

 private:
  int fd_ = -1;
};

// What a started child gets as its descriptors 0, 1 and 2: a host descriptor
// (duplicated onto the slot), the null device, or the host's own.
struct ChildStdio {
  static constexpr int kDevNull = -1;
  static constexpr int kInherit = -2;
  int in = kInherit;
  int out = kInherit;
  int err = kInherit;
};

// Starts `command` with `stdio`. Every descriptor above 2 is closed in the
// child, SIGPIPE is back to its default and the signal mask is empty; the
// environment and working folder are the host's. Answers the pid, or the
// system's error text (strerror) when the program cannot be started.
core::Result<pid_t> spawn_child(const WorkerCommand& command, const ChildStdio& stdio);

// Ignores SIGPIPE process-wide; idempotent. WorkerProcess::start calls it.
void ignore_sigpipe_process_wide();

// The pid of a started child, killed and reaped at most once.
class ChildProcess {
 public:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Without waiting: true once the child has ended (it is then reaped) or has
  // been killed here. A failed question answers false (the caller keeps
  // using the process), except ECHILD: the child is no longer ours to wait
  // for, so it counts as ended and is never signalled again.
  bool has_exited();

  // SIGKILL then a blocking reap, unless already reaped; never fails. The
  // wait is only for the kernel to tear down a killed process.
  void kill_and_reap();

  // True once kill_and_reap sent its signal to a child still running here.
  bool was_killed_here();

 private:
  const pid_t pid_;
  std::mutex mutex_;
  bool reaped_ = false;
  bool killed_ = false;
};

// The worker's standard input: one line written at a time under its lock.
class WorkerStdin {
 public:
  explicit WorkerStdin(UniqueFd fd) : fd_(std::move(fd)) {}

  // Writes `line` and "\n" whole, holding the lock only for this line. The
  // error is the system's text ("Broken pipe" for a worker that is gone).
  core::Result<void> write_line(std::string_view line);

  // write_line that also answers where the line begins in the stream: the
  // number of bytes written to this input before it.
  core::Result<std::uint64_t> write_line_at(std::string_view line);

  // True when the worker has read past stream position `offset`: bytes
  // written minus bytes still waiting in the pipe. A worker that died
  // without reading a line leaves the line's first byte in the pipe.
  bool has_read_past(std::uint64_t offset);

 private:
  std::mutex mutex_;
  UniqueFd fd_;
  std::uint64_t written_ = 0;  // guarded by mutex_
};

// Newline-delimited reader with a fixed buffer and no limit on line length.
class LineReader {
 public:
  explicit LineReader(UniqueFd fd) : fd_(std::move(fd)) {}

  // The next line including its "\n" (the last line of the stream may lack
  // it), or nullopt at the end of the stream. Errors: the system's text, or
  // "stream did not contain valid UTF-8" for a line that is not UTF-8 (that
  // line is consumed).
  core::Result<std::optional<std::string>> read_line();

 private:
  UniqueFd fd_;
  std::array<char, kWorkerReadBufferBytes> buffer_{};
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// A thread that reads a pipe to its end into a bounded buffer, and, when
// given the child that writes it, reaps that child as soon as it ends (a
// worker that dies while idle never lingers as a zombie until the next
// call). Reaping needs pidfd_open; without it the next has_exited() reaps.
class StderrDrain {
 public:
  // Starts the thread; throws std::system_error when no thread can start.
  explicit StderrDrain(UniqueFd fd, std::shared_ptr<ChildProcess> child = nullptr);
  // Stops the thread (reading what is already in the pipe) and joins it.
  ~StderrDrain();
  StderrDrain(const StderrDrain&) = delete;
  StderrDrain& operator=(const StderrDrain&) = delete;

  // Stops the drain once everything already written is read, and answers the
  // kept text the first time (empty afterwards). Call it after the writer has
  // ended, so that "already written" is everything. Text that is not valid
  // UTF-8 is dropped whole.
  std::string finish();

 private:
  void run();
  void request_stop();

  UniqueFd fd_;
  UniqueFd wake_;  // eventfd: tells the thread to read what is left and end
  std::shared_ptr<ChildProcess> child_;
  UniqueFd child_exit_;  // pidfd of child_: readable once it has ended
  std::string kept_;  // written by the thread only; read after it is joined
  bool truncated_ = false;
  bool taken_ = false;
  std::thread thread_;
};

class WorkerProcess {
 public:
  // Starts `command` with three close-on-exec pipes. The error is
  // "Failed to start backend worker: " + the system's text.
  static core::Result<std::unique_ptr<WorkerProcess>> start(const WorkerCommand& command);

  // Kills and reaps the child if still needed, then closes everything.
  ~WorkerProcess();
  WorkerProcess(const WorkerProcess&) = delete;
  WorkerProcess& operator=(const WorkerProcess&) = delete;

  pid_t pid() const { return child_->pid(); }
  const std::shared_ptr<ChildProcess>& child() const { return child_; }
  const std::shared_ptr<WorkerStdin>& stdin_handle() const { return stdin_; }

  bool has_exited() { return child_->has_exited(); }
  void kill_and_reap() { child_->kill_and_reap(); }
  core::Result<std::optional<std::string>> read_line() { return stdout_.read_line(); }

  // The worker's standard error text, the first time only (empty after).
  // Kill (or otherwise end) the child first, so nothing is still coming.
  std::string take_stderr_text() { return stderr_.finish(); }

 private:
  WorkerProcess(pid_t pid, UniqueFd in, UniqueFd out, UniqueFd err);

  std::shared_ptr<ChildProcess> child_;
  std::shared_ptr<WorkerStdin> stdin_;
  LineReader stdout_;
  StderrDrain stderr_;
};

}  // namespace talmosk::runtime
