/*
 * Unwraps the preview payload to its request, has the project host fill in the project documents,
 * and wraps the completed request under "request" again; a load failure is passed through
 * unchanged.
 */
#include "provider/dispatch/preview_request.hpp"

#include <utility>

#include "project_host/files/project_json_files.hpp"

namespace talmosk::provider {

core::Result<core::Json> build_preview_request(core::Json payload) {
  core::Json request = payload.is_object() && payload.contains("request") ? std::move(payload["request"])
                                                                            : std::move(payload);
  auto completed = project_host::load_provider_project_context(std::move(request));
  if (!completed) return std::unexpected(std::move(completed.error()));
  return core::Json{{"request", std::move(*completed)}};
}

}  // namespace talmosk::provider
