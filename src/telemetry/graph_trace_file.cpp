#include "telemetry/graph_trace_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

core::Result<void> append_document_line(const std::string& path, const RunTraceOtlpExport& run) {
  std::string line;
  append_run_trace_otlp_text(run, line);
  line.push_back('\n');
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return core::fail("graph trace OTLP file open failed (" + path + "): " + std::strerror(errno));
  // The text and its line feed go in one write, so a reader never sees a
  // document without its line end unless the disk itself fails mid-write.
  const bool written = core::write_all_to_fd(fd, line);
  const int write_error = errno;
  ::close(fd);
  if (!written) return core::fail("graph trace OTLP file write failed (" + path + "): " + std::strerror(write_error));
  return {};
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
