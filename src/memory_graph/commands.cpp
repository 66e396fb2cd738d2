/*
 * Gates the chapter summary on the native provider HTTP switch, then prepares the request and runs
 * the memory graph on it.
 */
#include "memory_graph/commands.hpp"

#include <utility>

#include "memory_graph/memory_graph.hpp"
#include "provider/dispatch/preview_request.hpp"
#include "telemetry/launch_switches.hpp"

namespace talmosk::memory_graph {

core::Result<core::Json> ai_summarize(db::AppDb& db, const core::Json& request) {
  if (!telemetry::is_native_provider_http_enabled(db)) {
    return core::Json{{"ok", false}, {"error", telemetry::kNativeProviderHttpDisabledText}};
  }
  auto prepared = provider::build_preview_request(request);
  // A preparation failure is an error, unlike the switched-off reply, which is a value.
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  return run_memory_graph(*prepared, db);
}

}  // namespace talmosk::memory_graph
