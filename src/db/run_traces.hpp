// The run trace store: one row of app.db's run_traces table per recorded run
// (a translation or revision, a chat turn, a publication export or import).
//
// Runs come in as run documents (JSON objects built by the subsystem that did
// the work) and leave as run-trace row documents: JSON objects with exactly
// eighteen camelCase keys, `runId`, `projectId`, `chapterId`, `task`,
// `providerId`, `modelId`, `status`, `promptVersion`, `harnessVersion`,
// `policyVersion`, `metadata`, `createdAt`, `updatedAt`, `otelTraceId`,
// `harnessProfileId`, `modelBehaviorProfileId`, `effectiveProfileHash`,
// `localePairId`. Nullable columns appear as JSON null; `metadata` is the
// parsed stored JSON, or `{}` when the stored text is not JSON.
//
// Every function holds the AppDb lock from start to end (none may be called
// while the caller holds a DbLock) and answers a poisoned lock with its text.
// Documents are returned by value; the caller owns them.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"
#include "db/sqlite.hpp"

namespace talmosk::db {

// A stored run as its exports see it: the run document exactly as the
// caller of record_run_trace passed it, and the export form derived from it,
// built by the installed builder the first time an export asks for it.
// Both exports share one build: with both on it is built once, with both off
// (each export checks its own switches first) never. The form's type belongs
// to the layer that installs the exporters; this layer only keeps it.
class RunTraceDocument {
 public:
  using Builder = std::function<std::any(const core::Json& run)>;
  RunTraceDocument(const core::Json& run, const Builder& build) : run_(run), build_(build) {}
  RunTraceDocument(const RunTraceDocument&) = delete;
  RunTraceDocument& operator=(const RunTraceDocument&) = delete;

  const core::Json& run() const { return run_; }
  // The export form; null when no builder is installed or it built another type.
  template <class Form>
  const Form* document() {
    if (!document_) document_ = build_ ? build_(run_) : std::any();
    return std::any_cast<Form>(&*document_);
  }

 private:
  const core::Json& run_;
  const Builder& build_;
  std::optional<std::any> document_;
};

// One graph-trace export of a recorded run.
using RunTraceExport = std::function<Result<void>(RunTraceDocument& run)>;

// The two exports that follow every stored run: the trace file append, then
// the network re-emission, and the builder of the document they share. They
// live in the telemetry layer above this one, so it installs them here. An
// empty export does nothing and succeeds.
struct RunTraceExporters {
  RunTraceDocument::Builder build_document;
  RunTraceExport write_file;
  RunTraceExport export_network;
};

// Installs the exporters and returns the ones they replace. Set once at
// start-up, before the first record_run_trace; the setting is process-wide
// and not synchronised with records in flight. The exporters run under the
// database lock, so they must never call back into an app.db store.
RunTraceExporters set_run_trace_exporters(RunTraceExporters exporters);

// Stores `run` as its row, replacing any row with the same run id whole
// (created_at included), then runs the file export and the network export,
// both even when the first fails. Text keys that are missing or not strings
// take their defaults (empty run, project and times; "translate", "unknown",
// "completed", "1"; NULL for the chapter, trace and profile ids); `metadata`
// of any JSON type is stored as compact JSON, `{}` when missing. An export
// failure is written to standard error and never fails the call; when the
// insert fails nothing is exported.
Result<void> record_run_trace(AppDb& db, core::Json run);

// The project's rows, newest `updated_at` (text order) first, at most `limit`
// of them (0: none; negative: all). Rows that cannot be read are left out;
// a failure while stepping through the result is the answer, never a shorter list.
Result<std::vector<core::Json>> query_run_traces(AppDb& db, std::string_view project_id, std::int64_t limit);

// The row of `run_id`, or none when there is no such row. A row that cannot
// be read is an error.
Result<std::optional<core::Json>> get_run_trace(AppDb& db, std::string_view run_id);

// Rewrites the metadata of every row whose metadata holds a `harness` key to
// the compact set of keys kept for a run summary, stamping `updated_at` with
// one current Unix-millisecond time for the whole pass. Returns the number of
// rows rewritten; the first failure ends the pass, keeping earlier rewrites.
Result<std::uint64_t> strip_run_trace_debug_metadata(AppDb& db);

// Reads the current row of a statement that selects the eighteen run_traces
// columns in document order into a run-trace row document; the first column
// that cannot be read ends it with that error.
Result<core::Json> map_run_trace_row(const Statement& row);

}  // namespace talmosk::db
