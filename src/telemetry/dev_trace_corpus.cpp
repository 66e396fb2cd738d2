/*
 * Filters the run traces in a payload and exports them as a JSON-lines file. read_trace_filters
 * validates the filters once, passes tests each trace against all of them, and without_secrets
 * strips settings secrets from every nested object. export_dev_trace_corpus joins the surviving
 * traces, one per line. Only when at least one trace survives does it create the folder beside the
 * app database and write the file atomically through the project writer.
 */
#include "telemetry/dev_trace_corpus.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/uuid.hpp"
#include "db/app_db.hpp"
#include "platform/settings_secrets.hpp"
#include "project_host/guard/path_guard.hpp"
#include "project_host/files/project_writes.hpp"

namespace talmosk::telemetry {
namespace {

using core::Json;

// The only keys a filter may name. Each is compared against the trace's string value under that
// key.
constexpr std::array<std::string_view, 5> kFilterKeys = {"status", "task", "chapterId", "providerId", "modelId"};

struct TraceFilter {
  std::string key;
  std::vector<std::string> allowed;
};

core::Result<std::vector<TraceFilter>> read_trace_filters(const Json* filters) {
  std::vector<TraceFilter> read;
  // Missing or null filters give an empty list, and an empty list lets every object trace through.
  if (filters == nullptr || filters->is_null()) return read;
  if (!filters->is_object()) return core::fail("filters must be an object.");
  for (const auto& [key, value] : filters->items()) {
    // The first unknown key, in the order the object yields them, is the error.
    if (std::find(kFilterKeys.begin(), kFilterKeys.end(), key) == kFilterKeys.end()) {
      return core::fail("Unknown trace filter: " + key);
    }
    const std::string type_error = "Trace filter " + key + " must be a text or a list of texts.";
    TraceFilter filter{key, {}};
    if (value.is_string()) filter.allowed.push_back(value.get<std::string>());
    if (!value.is_string() && !value.is_array()) return core::fail(type_error);
    // A single string becomes a one-item list. An empty array gives an empty allowed list, which
    // no trace can pass.
    if (value.is_array()) {
      for (const Json& item : value) {
        if (!item.is_string()) return core::fail(type_error);
        filter.allowed.push_back(item.get<std::string>());
      }
    }
    read.push_back(std::move(filter));
  }
  return read;
}

bool passes(const Json& trace, const std::vector<TraceFilter>& filters) {
  return std::all_of(filters.begin(), filters.end(), [&](const TraceFilter& filter) {
    // A trace where string_at finds no value fails the filter. all_of makes an empty filter list
    // pass.
    const auto value = core::string_at(trace, filter.key);
    return value && std::find(filter.allowed.begin(), filter.allowed.end(), *value) != filter.allowed.end();
  });
}

// Traces carry metadata written by many layers; any of them may have kept a
// settings object, so the key fields go at every depth.
Json without_secrets(Json value) {
  // Each object is stripped before its remaining children (members or array elements) are recursed
  // into. Scalars come back unchanged.
  if (value.is_object()) value = platform::strip_settings_secrets(std::move(value));
  if (value.is_structured()) {
    for (auto& child : value) child = without_secrets(std::move(child));
  }
  return value;
}

core::Result<std::filesystem::path> corpus_folder() {
  auto app_db = db::resolve_app_db_path();
  if (!app_db) return core::fail(app_db.error());
  const std::filesystem::path folder = app_db->parent_path() / "dev-trace-corpus";
  std::error_code error;
  // Succeeds without error when the folder already exists.
  std::filesystem::create_directories(folder, error);
  if (error) return core::fail("Cannot create " + folder.string() + ": " + error.message());
  return folder;
}

}  // namespace

core::Result<Json> export_dev_trace_corpus(const Json& payload) {
  const Json* traces = core::find_key(payload, "traces");
  if (traces == nullptr || !traces->is_array()) return core::fail("traces must be an array.");
  auto filters = read_trace_filters(core::find_key(payload, "filters"));
  if (!filters) return core::fail(filters.error());
  std::string lines;
  std::size_t exported = 0;
  for (const Json& trace : *traces) {
    // Non-object entries are skipped, but they still count toward "received".
    if (!trace.is_object() || !passes(trace, *filters)) continue;
    lines += core::to_compact_json(without_secrets(trace)) + "\n";
    ++exported;
  }
  Json reply = {{"ok", true}, {"schema", kDevTraceCorpusSchema}, {"received", traces->size()},
                {"exported", exported}, {"path", nullptr}};
  // With nothing exported, no folder is created and "path" stays null.
  if (exported == 0) return reply;
  auto folder = corpus_folder();
  if (!folder) return core::fail(folder.error());
  // Unix milliseconds plus the first 8 characters of a fresh UUID, so two exports in the same
  // millisecond are unlikely to collide.
  const std::string name = "corpus-" + core::get_unix_time_ms() + "-" + core::new_uuid_v4().substr(0, 8) + ".jsonl";
  // The corpus folder stands in for a project folder here: the atomic
  // writer creates it and renames the finished file into place.
  auto written = project_host::write_project_file_atomic(folder->string(), name, lines, /*force_backup=*/false);
  if (!written) return core::fail(project_host::display_project_path_error(written.error()));
  reply["path"] = (*folder / name).string();
  return reply;
}

}  // namespace talmosk::telemetry
