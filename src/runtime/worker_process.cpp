#include "runtime/worker_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <system_error>
#include <utility>

#include "core/unicode.hpp"

extern char** environ;

namespace talmosk::runtime {
namespace {

constexpr std::string_view kStartFailedPrefix = "Failed to start backend worker: ";

// ---------------------------------------------------------------------------
// Pipes

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// A descriptor that lands on 0, 1 or 2 (the host's own were closed) would be
// duplicated onto itself in the child, which keeps its close-on-exec flag and
// so vanishes at exec. Moving it above 2 first avoids that.
core::Result<UniqueFd> above_stdio(int fd) {
  UniqueFd owned(fd);
  if (fd > 2) return owned;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return core::fail(core::errno_text(errno));
  return UniqueFd(moved);
}

core::Result<Pipe> make_pipe() {
  int fds[2] = {-1, -1};
  if (pipe2(fds, O_CLOEXEC) != 0) return core::fail(core::errno_text(errno));
  auto read_end = above_stdio(fds[0]);
  auto write_end = above_stdio(fds[1]);
  if (!read_end) return core::fail(read_end.error());
  if (!write_end) return core::fail(write_end.error());
  return Pipe{std::move(*read_end), std::move(*write_end)};
}

// ---------------------------------------------------------------------------
// posix_spawn plumbing

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  void set_stdio(int host_fd, int target, int open_flags) {
    if (host_fd >= 0) {
      posix_spawn_file_actions_adddup2(&actions_, host_fd, target);
    } else if (host_fd == ChildStdio::kDevNull) {
      posix_spawn_file_actions_addopen(&actions_, target, "/dev/null", open_flags, 0);
    }
  }

  // Nothing of the host beyond 0-2 reaches the worker, including descriptors
  // other modules opened without close-on-exec.
  void close_the_rest() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
#endif
  }

  // The host ignores SIGPIPE and its calling thread may block signals; the
  // worker starts with neither.
  void reset_signals() {
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr_, &defaults);
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigmask(&attr_, &empty);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

// Pointers into `command` for execve; valid while `command` lives.
std::vector<char*> argument_vector(const WorkerCommand& command) {
  std::vector<char*> argv;
  argv.reserve(command.args.size() + 2);
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const std::string& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// ---------------------------------------------------------------------------
// Standard error text

// When the kept buffer was cut at its bound, the cut may split a character;
// drop that partial character so the rest can still pass as UTF-8.
void drop_partial_last_character(std::string& text) {
  std::size_t lead = text.size();
  while (lead > 0 && text.size() - lead < 4) {
    --lead;
    const auto byte = static_cast<unsigned char>(text[lead]);
    if ((byte & 0xC0) != 0x80) {
      const std::size_t length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
      if (lead + length > text.size()) text.resize(lead);
      return;
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// UniqueFd

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

int UniqueFd::release() noexcept { return std::exchange(fd_, -1); }

void UniqueFd::reset(int fd) noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

// ---------------------------------------------------------------------------
// Spawning

void ignore_sigpipe_process_wide() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
  });
}

core::Result<pid_t> spawn_child(const WorkerCommand& command, const ChildStdio& stdio) {
  SpawnSetup setup;
  setup.set_stdio(stdio.in, STDIN_FILENO, O_RDONLY);
  setup.set_stdio(stdio.out, STDOUT_FILENO, O_WRONLY);
  setup.set_stdio(stdio.err, STDERR_FILENO, O_WRONLY);
  setup.close_the_rest();
  setup.reset_signals();
  std::vector<char*> argv = argument_vector(command);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, command.program.c_str(), setup.actions(), setup.attr(), argv.data(), environ);
  if (rc != 0) return core::fail(core::errno_text(rc));
  return pid;
}

// ---------------------------------------------------------------------------
// ChildProcess

bool ChildProcess::has_exited() {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (reaped_) return true;
  int status = 0;
  const pid_t answer = waitpid(pid_, &status, WNOHANG);
  if (answer == pid_ || (answer < 0 && errno == ECHILD)) {
    reaped_ = true;
    return true;
  }
  return false;
}

void ChildProcess::kill_and_reap() {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (reaped_) return;
  ::kill(pid_, SIGKILL);
  killed_ = true;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
}

bool ChildProcess::was_killed_here() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return killed_;
}

// ---------------------------------------------------------------------------
// WorkerStdin

core::Result<void> WorkerStdin::write_line(std::string_view line) {
  auto written = write_line_at(line);
  if (!written) return core::fail(written.error());
  return {};
}

bool WorkerStdin::has_read_past(std::uint64_t offset) {
  const std::lock_guard<std::mutex> lock(mutex_);
  int waiting = 0;
  // A failed question counts as read: the safe answer never sends twice.
  if (::ioctl(fd_.get(), FIONREAD, &waiting) != 0 || waiting < 0) return true;
  return written_ - static_cast<std::uint64_t>(waiting) > offset;
}

core::Result<std::uint64_t> WorkerStdin::write_line_at(std::string_view line) {
  static constexpr char kNewline = '\n';
  iovec parts[2] = {{const_cast<char*>(line.data()), line.size()}, {const_cast<char*>(&kNewline), 1}};
  iovec* next = parts;
  int count = 2;
  const std::lock_guard<std::mutex> lock(mutex_);
  const std::uint64_t start = written_;
  while (count > 0) {
    const ssize_t written = ::writev(fd_.get(), next, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      return core::fail(core::errno_text(errno));
    }
    written_ += static_cast<std::uint64_t>(written);
    auto left = static_cast<std::size_t>(written);
    while (count > 0 && left >= next->iov_len) {
      left -= next->iov_len;
      ++next;
      --count;
    }
    if (count > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + left;
      next->iov_len -= left;
    }
  }
  return start;
}

// ---------------------------------------------------------------------------
// LineReader

core::Result<std::optional<std::string>> LineReader::read_line() {
  std::string line;
  while (true) {
    if (begin_ == end_) {
      const ssize_t got = ::read(fd_.get(), buffer_.data(), buffer_.size());
      if (got < 0) {
        if (errno == EINTR) continue;
        return core::fail(core::errno_text(errno));
      }
      if (got == 0) {
        if (line.empty()) return std::optional<std::string>();
        break;
      }
      begin_ = 0;
      end_ = static_cast<std::size_t>(got);
    }
    const char* start = buffer_.data() + begin_;
    const std::size_t available = end_ - begin_;
    const void* newline = std::memchr(start, '\n', available);
    const std::size_t take =
        newline ? static_cast<std::size_t>(static_cast<const char*>(newline) - start) + 1 : available;
    line.append(start, take);
    begin_ += take;
    if (newline) break;
  }
  if (!core::is_valid_utf8(line)) return core::fail("stream did not contain valid UTF-8");
  return std::optional<std::string>(std::move(line));
}

// ---------------------------------------------------------------------------
// StderrDrain

StderrDrain::StderrDrain(UniqueFd fd, std::shared_ptr<ChildProcess> child)
    : fd_(std::move(fd)), wake_(eventfd(0, EFD_CLOEXEC)), child_(std::move(child)) {
  if (wake_.get() < 0) throw std::system_error(errno, std::system_category(), "eventfd");
  if (child_) child_exit_.reset(static_cast<int>(::syscall(SYS_pidfd_open, child_->pid(), 0)));
  thread_ = std::thread([this] { run(); });
}

StderrDrain::~StderrDrain() {
  if (thread_.joinable()) {
    request_stop();
    thread_.join();
  }
}

void StderrDrain::request_stop() {
  const std::uint64_t one = 1;
  while (::write(wake_.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
}

// Reads until the end of the pipe, a read error, or a stop request; after a
// stop request it still reads what is already in the pipe (the descriptor is
// non-blocking), so text written before the writer ended is never lost.
//
// The child's pidfd is watched beside the pipe: once it is readable the child
// has ended and is reaped at once. The pipe can end before that (a process
// closes its descriptors before it becomes a zombie), so the thread then
// waits for the child alone, until it ends or a stop arrives.
void StderrDrain::run() {
  std::array<char, kWorkerReadBufferBytes> chunk{};
  pollfd watched[3] = {{fd_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}, {child_exit_.get(), POLLIN, 0}};
  bool stopping = false;
  while (true) {
    if (!stopping && ::poll(watched, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (watched[1].revents != 0) stopping = true;
    if (watched[2].fd >= 0 && watched[2].revents != 0) {
      (void)child_->has_exited();
      watched[2].fd = -1;
    }
    if (watched[0].fd < 0) {
      if (stopping || watched[2].fd < 0) return;
      continue;
    }
    const ssize_t got = ::read(fd_.get(), chunk.data(), chunk.size());
    if (got > 0) {
      const std::size_t room = kStderrKeepBytes - std::min(kept_.size(), kStderrKeepBytes);
      kept_.append(chunk.data(), std::min(room, static_cast<std::size_t>(got)));
      if (static_cast<std::size_t>(got) > room) truncated_ = true;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !stopping) continue;
    // The end of the pipe, a read error, or nothing left after a stop.
    if (stopping || watched[2].fd < 0) return;
    watched[0].fd = -1;
  }
}

std::string StderrDrain::finish() {
  if (taken_) return {};
  taken_ = true;
  if (thread_.joinable()) {
    request_stop();
    thread_.join();
  }
  std::string text = std::move(kept_);
  if (truncated_) drop_partial_last_character(text);
  if (!core::is_valid_utf8(text)) return {};
  return text;
}

// ---------------------------------------------------------------------------
// WorkerProcess

WorkerProcess::WorkerProcess(pid_t pid, UniqueFd in, UniqueFd out, UniqueFd err)
    : child_(std::make_shared<ChildProcess>(pid)),
      stdin_(std::make_shared<WorkerStdin>(std::move(in))),
      stdout_(std::move(out)),
      stderr_(std::move(err), child_) {}

WorkerProcess::~WorkerProcess() { child_->kill_and_reap(); }

core::Result<std::unique_ptr<WorkerProcess>> WorkerProcess::start(const WorkerCommand& command) {
  ignore_sigpipe_process_wide();
  auto in = make_pipe();
  if (!in) return core::fail(std::string(kStartFailedPrefix) + in.error());
  auto out = make_pipe();
  if (!out) return core::fail(std::string(kStartFailedPrefix) + out.error());
  auto err = make_pipe();
  if (!err) return core::fail(std::string(kStartFailedPrefix) + err.error());
  if (fcntl(err->read.get(), F_SETFL, O_NONBLOCK) != 0) {
    return core::fail(std::string(kStartFailedPrefix) + core::errno_text(errno));
  }
  auto pid = spawn_child(command, ChildStdio{in->read.get(), out->write.get(), err->write.get()});
  if (!pid) return core::fail(std::string(kStartFailedPrefix) + pid.error());
  // The child's ends must close here, or the worker's exit would never show
  // as the end of its output.
  in->read.reset();
  out->write.reset();
  err->write.reset();
  try {
    return std::unique_ptr<WorkerProcess>(
        new WorkerProcess(*pid, std::move(in->write), std::move(out->read), std::move(err->read)));
  } catch (const std::exception& error) {
    ChildProcess(*pid).kill_and_reap();
    return core::fail(std::string(kStartFailedPrefix) + error.what());
  }
}

}  // namespace talmosk::runtime
