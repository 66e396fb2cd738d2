// The command bodies of the telemetry family: each function is the body of the
// command of the same name in shell/commands/commands.tsv, which reads the
// arguments (in row order, typed as the row says) and calls it. Nothing here
// reads an invocation; each body answers its JSON value or its error text.
#pragma once



#include "core/json.hpp"
#include "core/result.hpp"
#include "telemetry/launch_switches.hpp"
#include "telemetry/run_trace_commands.hpp"

namespace talmosk::telemetry {

// Launch switches.

// {"success": true, "debugFullRunTraces", "shareRichDevTraces",
// "devTelemetryUploadEnabled", "devTelemetryPending" (0 when the count
// fails), "nativeProviderHttp", "nativeChapterProduction"}: the effective
// values. Never fails: an unreadable source gives its default.
core::Json get_launch_security_settings_command(db::AppDb& db);

// {"success": true, "shareRichDevTraces": enabled}. Switching off also
// deletes the pending outbox envelopes that carry rich traces; a failure of
// that delete is the error, after the setting was stored.
core::Result<core::Json> set_share_rich_dev_traces_command(db::AppDb& db, bool enabled);

// {"success": true, "nativeProviderHttp": enabled}.
core::Result<core::Json> set_native_provider_http_command(db::AppDb& db, bool enabled);

// {"success": true, "debugFullRunTraces": enabled}.
core::Result<core::Json> set_debug_full_run_traces_command(db::AppDb& db, bool enabled);

// Run trace commands.

// {"success": true, "traces": [...]}: the project's traces, newest update
// first, at most `limit` of them (50 when absent; a negative limit lists
// every trace, 0 none). A database failure is its text.
core::Result<core::Json> list_run_traces(db::AppDb& db, std::string_view project_id,
                                         std::optional<std::int64_t> limit);

// Refuses with kDevTraceExportDisabled (reading nothing) unless internal
// retrieval is enabled; then sends the project's newest traces (at most
// `limit`, 200 when absent, the list's rules otherwise) and `filters` ({}
// when absent or null) to the worker method `export_dev_traces_for_corpus`
// and answers its result unchanged, or its error text unchanged.
core::Result<core::Json> export_dev_traces_for_corpus_command(db::AppDb& db, std::string_view project_id,
                                                              std::optional<core::Json> filters,
                                                              std::optional<std::int64_t> limit);

// {"success": true, "purged", "l2OutboxPurged"}: strips the debug payloads
// from every stored trace (purged: the traces rewritten), then drops the
// developer telemetry envelopes still waiting with rich traces. The rewrite's
// failure is the answer; the outbox step's failure counts as 0 dropped.
core::Result<core::Json> purge_debug_run_traces_command(db::AppDb& db);

// Launch switches.

// Stores the app setting native_chapter_production (set_native_chapter_production_setting).
core::Result<core::Json> set_native_chapter_production_command(db::AppDb& db, bool enabled);

// Developer telemetry.

// get_dev_telemetry_status with "success": true; its error otherwise.
core::Result<core::Json> get_dev_telemetry_settings_command(db::AppDb& db);

// save_dev_telemetry_l1_enabled, then {"success": true, "l1UploadEnabled",
// "uploadChannelEnabled"}: the effective upload state, asked twice.
core::Result<core::Json> set_dev_telemetry_l1_enabled_command(db::AppDb& db, bool enabled);

// acknowledge_dev_telemetry_privacy, then {"success": true,
// "privacyAcknowledged": true, "privacyNoticeRequired": false,
// "l1UploadEnabled", "uploadChannelEnabled"}.
core::Result<core::Json> acknowledge_dev_telemetry_privacy_command(db::AppDb& db, bool enabled);

// Refused unless internal retrieval is enabled, then unless
// TAL_MOSK_DEV_EXPORT_DIR is set; then export_dev_telemetry_outbox_to_file
// into its trimmed value.
core::Result<core::Json> export_dev_telemetry_batch_command(db::AppDb& db);

// Refused unless internal retrieval is enabled, then unless
// TAL_MOSK_DEV_INGEST_URL is set and passes validate_dev_ingest_url; then
// flush_dev_telemetry_outbox to its trimmed value, 150 ms between rows. Runs
// on a task thread (it waits on the network).
core::Result<core::Json> flush_dev_telemetry_outbox_command(db::AppDb& db);

// Live trace export.

// get_otel_export_status() with "success": true. Never fails.
core::Json get_otel_export_status_command();

// Run bundle.

// {"success": true, "bundle": build_run_bundle(row, debug full run traces)}.
// Errors: kRunRetrieveDisabled unless internal retrieval is enabled; the
// database error as it is; "Run trace \"<runId>\" was not found.".
core::Result<core::Json> retrieve_provider_run_bundle_command(db::AppDb& db, std::string_view run_id);

}  // namespace talmosk::telemetry
