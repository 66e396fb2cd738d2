#include "telemetry/graph_trace_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>

#include "core/env.hpp"
#include "core/files.hpp"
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

core::Result<void> append_document_line(const std::string& path, const RunTraceOtlpExport& run) {
  static TraceFileAppender appender;
  // One buffer per thread keeps its capacity from line to line.
  thread_local std::string line;
  line.clear();
  append_run_trace_otlp_text(run, line);
  line.push_back('\n');
  return appender.append(path, line);
}

}  // namespace

core::Result<void> write_graph_trace_otlp_file(const Json& run_trace) {
  const auto path = read_graph_trace_file_path();
  if (!path) return {};
  return append_document_line(*path, build_run_trace_otlp_export(run_trace));
}

core::Result<void> write_graph_trace_document_line(db::RunTraceDocument& run) {
  const auto path = read_graph_trace_file_path();
  if (!path) return {};
  const auto* form = run.document<RunTraceOtlpExport>();
  if (form == nullptr) return core::fail(std::string(kMissingExportForm));
  return append_document_line(*path, *form);
}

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
