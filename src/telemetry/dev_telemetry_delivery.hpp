// Pending developer telemetry envelopes leave the machine: posted one by one
// to the HTTPS ingest endpoint (the flush), or written as one JSON-lines file
// into a folder (the export); a background loop flushes every 120 seconds
// while upload is enabled and an ingest URL is set.
//
// One process-wide lock serialises every flush and export (never taken with
// the database lock), so no row is posted or exported twice. Posts verify
// TLS, follow no redirects and have a time limit; a time-out is recorded on
// the row like any other failed send.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"

namespace talmosk::telemetry {

inline constexpr std::int64_t kFlushBatchLimit = 100;
inline constexpr std::int64_t kExportBatchLimit = 500;
inline constexpr std::chrono::milliseconds kFlushRowGap{150};
inline constexpr std::chrono::seconds kIngestPostLimit{30};
inline constexpr std::chrono::seconds kAutoFlushPeriod{120};

// How the flush waits between rows; false ends the flush there (the rows
// not yet sent stay pending). Tests pass one that does not sleep.
using DeliveryPause = std::function<bool(std::chrono::milliseconds)>;

// {"success": no row failed, "flushed", "failed"}: the 100 oldest pending
// rows posted as JSON to `ingest_url` (checked with validate_dev_ingest_url),
// `pause` between rows. A 2xx marks the row flushed; any other status keeps
// it pending with "HTTP <code> <reason>", a transport failure with the
// client's text. A database failure ends the flush as the error.
core::Result<core::Json> flush_dev_telemetry_outbox(db::AppDb& db, std::string_view ingest_url,
                                                    const DeliveryPause& pause);

// {"success": true, "exported", "path"}: the 500 oldest pending envelopes as
// one line each in a new file "tal-mosk-dev-telemetry-<unix ms>.jsonl" in
// `folder` (created with its parents), those rows then marked flushed.
// Nothing pending: exported 0, path null. The file is created exclusively: a
// taken name gets "-1", "-2", ... before ".jsonl". A failed write leaves no
// file and every row pending.
core::Result<core::Json> export_dev_telemetry_outbox_to_file(db::AppDb& db, std::string_view folder);

// One pass of the loop: nothing unless upload is enabled and
// TAL_MOSK_DEV_INGEST_URL is not blank; a URL that fails the check is
// reported as "dev telemetry auto-flush skipped: ...", a failed flush as
// "dev telemetry auto-flush failed: ...".
void run_dev_telemetry_auto_flush_pass(db::AppDb& db, const DeliveryPause& pause);

// The loop: `wait` for the period, then a pass, for as long as `wait`
// answers true (the studio's wait answers false once the process exits).
void run_dev_telemetry_auto_flush(db::AppDb& db, const std::function<bool(std::chrono::seconds)>& wait,
                                  const DeliveryPause& pause);

// The studio's loop on a thread of its own, from the setup hook until
// stop() (the exit hook) or destruction; passes never overlap.
class DevTelemetryAutoFlush {
 public:
  explicit DevTelemetryAutoFlush(db::AppDb& db);
  ~DevTelemetryAutoFlush();
  DevTelemetryAutoFlush(const DevTelemetryAutoFlush&) = delete;
  DevTelemetryAutoFlush& operator=(const DevTelemetryAutoFlush&) = delete;
  void stop();

 private:
  // Waits `period` or until stopped; true when the period passed.
  bool wait(std::chrono::milliseconds period);

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace talmosk::telemetry
