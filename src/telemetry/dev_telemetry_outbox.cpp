#include "telemetry/dev_telemetry_outbox.hpp"

#include "core/not_available.hpp"
#include "telemetry/dev_telemetry_state.hpp"

namespace talmosk::telemetry {

core::Result<void> enqueue_dev_telemetry_envelope(db::AppDb& db, const core::Json&, const core::Json&) {
  if (!dev_telemetry_upload_enabled(db)) return {};
  return core::not_available_yet("enqueue_dev_telemetry_envelope");
}

}  // namespace talmosk::telemetry
