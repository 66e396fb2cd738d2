// The command bodies of the developer telemetry settings and their delivery.
#include <thread>

#include "core/env.hpp"
#include "core/unicode.hpp"
#include "telemetry/commands.hpp"
#include "telemetry/dev_telemetry_delivery.hpp"
#include "telemetry/dev_telemetry_state.hpp"

namespace talmosk::telemetry {

using core::Json;

namespace {

// Shared by the L1 and privacy commands; it reads the settings after the save, so it reports the
// effective upload state rather than the value that was requested.
Json upload_state(db::AppDb& db) {
  // Both members carry the effective state; the second asks again.
  const bool l1 = dev_telemetry_upload_enabled(db);
  return Json{{"success", true}, {"l1UploadEnabled", l1}, {"uploadChannelEnabled", dev_telemetry_upload_enabled(db)}};
}

}  // namespace

core::Result<Json> get_dev_telemetry_settings_command(db::AppDb& db) {
  auto status = get_dev_telemetry_status(db);
  if (!status) return core::fail(status.error());
  (*status)["success"] = true;
  return status;
}

core::Result<Json> set_dev_telemetry_l1_enabled_command(db::AppDb& db, bool enabled) {
  // A failed save returns its error before any state is read.
  if (auto saved = save_dev_telemetry_l1_enabled(db, enabled); !saved) return core::fail(saved.error());
  return upload_state(db);
}

core::Result<Json> acknowledge_dev_telemetry_privacy_command(db::AppDb& db, bool enabled) {
  if (auto saved = acknowledge_dev_telemetry_privacy(db, enabled); !saved) return core::fail(saved.error());
  Json answer = upload_state(db);
  // These two members are fixed values, not read back from storage.
  answer["privacyAcknowledged"] = true;
  answer["privacyNoticeRequired"] = false;
  return answer;
}

core::Result<Json> export_dev_telemetry_batch_command(db::AppDb& db) {
  // The retrieval gate is checked first, so while it is disabled the folder variable is never
  // read.
  if (!internal_run_retrieve_enabled(db)) {
    return core::fail(
        "Dev telemetry batch export is disabled. Set TAL_MOSK_INTERNAL_RETRIEVE=1 or enable debug full run traces.");
  }
  const auto folder = core::read_env_text("TAL_MOSK_DEV_EXPORT_DIR");
  if (!folder) return core::fail("TAL_MOSK_DEV_EXPORT_DIR is not configured.");
  return export_dev_telemetry_outbox_to_file(db, core::trim_white_space(*folder));
}

core::Result<Json> flush_dev_telemetry_outbox_command(db::AppDb& db) {
  if (!internal_run_retrieve_enabled(db)) {
    return core::fail("Dev telemetry flush is disabled. Set TAL_MOSK_INTERNAL_RETRIEVE=1 or enable debug full run traces.");
  }
  const auto url = core::read_env_text("TAL_MOSK_DEV_INGEST_URL");
  if (!url) return core::fail("TAL_MOSK_DEV_INGEST_URL is not configured.");
  // The pause sleeps this thread for each gap and always answers true, so this flush is never cut
  // short between rows, unlike the auto-flush loop, whose pause answers false once it is stopped.
  return flush_dev_telemetry_outbox(db, core::trim_white_space(*url), [](std::chrono::milliseconds gap) {
    std::this_thread::sleep_for(gap);
    return true;
  });
}

}  // namespace talmosk::telemetry
