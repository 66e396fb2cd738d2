#include "telemetry/graph_trace_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <string_view>
#include <thread>

#include "core/env.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "core/unicode.hpp"
#include "telemetry/run_trace_otlp_document.hpp"

namespace talmosk::telemetry {

using core::Json;

std::optional<std::string> read_graph_trace_file_path() {
  const auto value = core::read_env_text("TAL_MOSK_OTEL_GRAPH_TRACE_FILE");
  if (!value) return std::nullopt;
  std::string path = core::trimmed_text(*value);
  if (path.empty()) return std::nullopt;
  return path;
}

namespace {

// The trace file stays open from line to line while its path still names
// that same file (same device and inode): opening and closing it for every
// stored run cost more than writing the line. A changed path, or a file
// moved away, deleted or replaced, is opened afresh, so each line still
// lands in the file the path names when it is written.
class TraceFileAppender {
 public:
  TraceFileAppender() = default;
  TraceFileAppender(const TraceFileAppender&) = delete;
  TraceFileAppender& operator=(const TraceFileAppender&) = delete;
  ~TraceFileAppender() { close_file(); }

  core::Result<void> append(const std::string& path, std::string_view line) {
    std::lock_guard lock(mutex_);
    if (fd_ >= 0 && !still_named_by(path)) close_file();
    if (fd_ < 0) {
      if (auto opened = open_file(path); !opened) return opened;
    }
    // The text and its line feed go in one write, so a reader never sees a
    // document without its line end unless the disk itself fails mid-write.
    if (!core::write_all_to_fd(fd_, line)) {
      const int write_error = errno;
      close_file();
      return core::fail("graph trace OTLP file write failed (" + path + "): " + std::strerror(write_error));
    }
    return {};
  }

 private:
  bool still_named_by(const std::string& path) const {
    struct stat named {};
    return path == path_ && ::stat(path.c_str(), &named) == 0 && named.st_dev == device_ && named.st_ino == inode_;
  }

  core::Result<void> open_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return core::fail("graph trace OTLP file open failed (" + path + "): " + std::strerror(errno));
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) {
      const int stat_error = errno;
      ::close(fd);
      return core::fail("graph trace OTLP file open failed (" + path + "): " + std::strerror(stat_error));
    }
    fd_ = fd;
    path_ = path;
    device_ = opened.st_dev;
    inode_ = opened.st_ino;
    return {};
  }

  void close_file() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    path_.clear();
  }

  std::mutex mutex_;
  int fd_ = -1;
  std::string path_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

// Lays the run's line out in a buffer per thread, which keeps its capacity
// from line to line.
std::string_view document_line(const RunTraceOtlpExport& run) {
  thread_local std::string line;
  line.clear();
  append_run_trace_otlp_text(run, line);
  line.push_back('\n');
  return line;
}

// Stored runs' lines are laid out and written by a thread of their own: the
// recorder holds the database lock while it exports, and the write and the
// path check cost it about as much as laying the line out, which it is spared
// too (it queues the run's shared export form). Lines are written in the
// order their runs were queued, and the lines queued for one path since the
// last write go out in one write (one path check for them all), so a busy
// recorder also costs the file fewer calls. Nothing is dropped: past
// kMaxQueuedRuns the recorder waits for the writer.
class TraceFileWriter {
 public:
  TraceFileWriter() = default;
  TraceFileWriter(const TraceFileWriter&) = delete;
  TraceFileWriter& operator=(const TraceFileWriter&) = delete;
  ~TraceFileWriter() { stop(); }

  // Queues the line of `run` for the file `path` names when the writer
  // reaches it; a failure is written to standard error then. After stop()
  // the line is written at once and its failure answered.
  core::Result<void> queue(const std::string& path, SharedRunTraceOtlpExport run) {
    std::unique_lock lock(mutex_);
    if (stopped_) return write_now(lock, path, document_line(*run));
    if (!thread_.joinable()) thread_ = std::thread([this] { run_writer(); });
    room_.wait(lock, [&] { return queued_runs_ < kMaxQueuedRuns || stopped_; });
    if (stopped_) return write_now(lock, path, document_line(*run));
    const bool was_idle = pending_.empty();
    if (was_idle || pending_.back().path != path) pending_.push_back({path, take_spare()});
    pending_.back().runs.push_back(std::move(run));
    ++queued_runs_;
    ++queued_;
    // The writer is woken by the first line and a full batch only; waking it
    // for every line cost the recorder more than the write it saves.
    if (was_idle || queued_runs_ == kBatchRuns) wake_.notify_one();
    return {};
  }

  // Writes `line` on this thread after every queued line, answering its failure.
  core::Result<void> write(const std::string& path, std::string_view line) {
    std::unique_lock lock(mutex_);
    return write_now(lock, path, line);
  }

  // Returns once every line queued before the call is written (or failed).
  void flush() {
    std::unique_lock lock(mutex_);
    const std::uint64_t target = queued_;
    if (done_ >= target) return;
    ++flushes_waiting_;
    wake_.notify_one();
    written_.wait(lock, [&] { return done_ >= target; });
    --flushes_waiting_;
  }

  // Writes what is queued and ends the thread; later lines are written at once.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return;
      stopped_ = true;
    }
    wake_.notify_all();
    room_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  // A batch gathers lines for up to kGatherTime or kBatchRuns, so a line
  // reaches its file within a few milliseconds of its run.
  static constexpr std::chrono::milliseconds kGatherTime{2};
  static constexpr std::size_t kBatchRuns = 32;
  static constexpr std::size_t kMaxQueuedRuns = 2048;
  static constexpr std::size_t kMaxSpareLists = 4;

  struct Batch {
    std::string path;
    std::vector<SharedRunTraceOtlpExport> runs;
  };

  core::Result<void> write_now(std::unique_lock<std::mutex>& lock, const std::string& path, std::string_view line) {
    if (done_ < queued_) {
      ++flushes_waiting_;
      wake_.notify_one();
      written_.wait(lock, [&] { return done_ >= queued_; });
      --flushes_waiting_;
    }
    return appender_.append(path, line);
  }

  std::vector<SharedRunTraceOtlpExport> take_spare() {
    if (spare_.empty()) return {};
    std::vector<SharedRunTraceOtlpExport> runs = std::move(spare_.back());
    spare_.pop_back();
    return runs;
  }

  void run_writer() {
    std::deque<Batch> batches;
    std::string text;  // keeps its capacity from batch to batch
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return !pending_.empty() || stopped_; });
      if (pending_.empty()) return;  // stopping with nothing left
      wake_.wait_for(lock, kGatherTime,
                     [&] { return queued_runs_ >= kBatchRuns || flushes_waiting_ > 0 || stopped_; });
      batches.swap(pending_);
      const std::uint64_t target = queued_;
      queued_runs_ = 0;
      room_.notify_all();
      lock.unlock();
      for (Batch& batch : batches) {
        text.clear();
        for (const SharedRunTraceOtlpExport& run : batch.runs) {
          append_run_trace_otlp_text(*run, text);
          text.push_back('\n');
        }
        batch.runs.clear();  // released before the lock is taken again
        if (auto appended = appender_.append(batch.path, text); !appended) {
          core::log_line("graph trace OTLP export failed: " + appended.error());
        }
      }
      lock.lock();
      for (Batch& batch : batches) {
        if (spare_.size() < kMaxSpareLists) spare_.push_back(std::move(batch.runs));
      }
      batches.clear();
      done_ = target;
      written_.notify_all();
    }
  }

  TraceFileAppender appender_;
  std::mutex mutex_;
  std::condition_variable wake_;     // the writer: lines are queued, or stop
  std::condition_variable room_;     // the recorder: the queue has room again
  std::condition_variable written_;  // flush: a batch is written
  std::deque<Batch> pending_;
  std::vector<std::vector<SharedRunTraceOtlpExport>> spare_;  // emptied lists kept for their capacity
  std::size_t queued_runs_ = 0;
  std::uint64_t queued_ = 0;  // lines queued so far
  std::uint64_t done_ = 0;    // of those, lines written or failed
  int flushes_waiting_ = 0;   // callers waiting for the queue to be written
  bool stopped_ = false;
  std::thread thread_;
};

TraceFileWriter& trace_file_writer() {
  static TraceFileWriter writer;
  return writer;
}

}  // namespace

core::Result<void> write_graph_trace_otlp_file(const Json& run_trace) {
  const auto path = read_graph_trace_file_path();
  if (!path) return {};
  return trace_file_writer().write(*path, document_line(build_run_trace_otlp_export(run_trace)));
}

core::Result<void> write_graph_trace_document_line(db::RunTraceDocument& run) {
  const auto path = read_graph_trace_file_path();
  if (!path) return {};
  const auto* form = run.document<SharedRunTraceOtlpExport>();
  if (form == nullptr || *form == nullptr) return core::fail(std::string(kMissingExportForm));
  return trace_file_writer().queue(*path, *form);
}

void flush_graph_trace_file() { trace_file_writer().flush(); }

void shutdown_graph_trace_file() { trace_file_writer().stop(); }

std::vector<Json> extract_run_trace_otlp_spans(const Json& run_trace) {
  const RunTraceOtlpExport run = build_run_trace_otlp_export(run_trace);
  const Json document = run_trace_otlp_document(run);
  const Json& spans = document.at(Json::json_pointer(std::string(kRunTraceOtlpSpansPointer)));
  std::vector<Json> out;
  for (std::size_t i = 0; i < run.spans.size(); ++i) {
    if (is_reemitted(run, run.spans[i])) out.push_back(spans.at(i));
  }
  return out;
}

bool is_reemitted(const RunTraceOtlpExport& run, const RunTraceOtlpSpan& span) {
  return !(run.live_trace_id && span.name == "gen_ai.client.inference");
}

}  // namespace talmosk::telemetry
