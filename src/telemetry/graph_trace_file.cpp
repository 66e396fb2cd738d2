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

namespace {

bool has_live_trace_id(const Json& run_trace) {
  const auto non_blank = [](const Json& holder) { return !core::trimmed_string_at(holder, "otelTraceId").empty(); };
  if (non_blank(run_trace)) return true;
  const Json* metadata = core::find_key(run_trace, "metadata");
  return metadata != nullptr && non_blank(*metadata);
}

}  // namespace

std::optional<std::string> read_graph_trace_file_path() {
  const auto value = core::read_env_text("TAL_MOSK_OTEL_GRAPH_TRACE_FILE");
  if (!value) return std::nullopt;
  std::string path = core::trimmed_text(*value);
  if (path.empty()) return std::nullopt;
  return path;
}

namespace {

core::Result<void> append_document_line(const std::string& path, const Json& document) {
  const std::string line = core::to_compact_json(document);
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return core::fail("graph trace OTLP file open failed (" + path + "): " + std::strerror(errno));
  // The text and its line feed go in one write, so a reader never sees a
  // document without its line end unless the disk itself fails mid-write.
  const bool written = core::write_all_to_fd(fd, line + "\n");
  const int write_error = errno;
  ::close(fd);
  if (!written) return core::fail("graph trace OTLP file write failed (" + path + "): " + std::strerror(write_error));
  return {};
}

}  // namespace

core::Result<void> write_graph_trace_otlp_file(const Json& run_trace) {
  const auto path = read_graph_trace_file_path();
  if (!path) return {};
  return append_document_line(*path, build_run_trace_otlp_document(run_trace));
}

core::Result<void> write_graph_trace_document_line(db::RunTraceDocument& run) {
  const auto path = read_graph_trace_file_path();
  if (!path) return {};
  return append_document_line(*path, run.document());
}

std::vector<Json> extract_run_trace_otlp_spans(const Json& run_trace) {
  const Json document = build_run_trace_otlp_document(run_trace);
  std::vector<Json> out;
  for (const Json* span : otlp_spans_of_document(run_trace, document)) out.push_back(*span);
  return out;
}

std::vector<const Json*> otlp_spans_of_document(const Json& run_trace, const Json& document) {
  const Json::json_pointer pointer{std::string(kRunTraceOtlpSpansPointer)};
  std::vector<const Json*> out;
  if (!document.contains(pointer)) return out;
  const Json& spans = document.at(pointer);
  if (!spans.is_array()) return out;
  const bool live = run_trace.is_object() && has_live_trace_id(run_trace);
  for (const Json& span : spans) {
    if (live && core::string_at(span, "name") == "gen_ai.client.inference") continue;
    out.push_back(&span);
  }
  return out;
}

}  // namespace talmosk::telemetry
