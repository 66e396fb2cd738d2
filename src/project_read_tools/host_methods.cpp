/*
 * Connects read-tool batches to the host-method dispatcher by routing on the method name. A
 * manifest batch parses the batch input, runs run_manifest_read_batch over batch_calls, and
 * returns each section's JSON under "results". A consult-agent batch is handed whole to
 * execute_consult_agent_read_batch. Registration binds both method names to the same dispatcher.
 */
#include "project_read_tools/host_methods.hpp"

#include <string>

#include "runtime/host_methods.hpp"
#include "runtime/method_names.hpp"
#include "project_read_tools/read_batches.hpp"

namespace talmosk::project_read_tools {
namespace {

core::Result<core::Json> execute_manifest_batch(const core::Json& arguments) {
  auto input = parse_read_tools_batch_input(arguments);
  // The parse error, such as "scope is required", is passed through unchanged, and no tool runs.
  if (!input) return core::fail(input.error());
  core::Json results = core::Json::array();
  for (const ContextManifestSection& section : run_manifest_read_batch(batch_calls(arguments), *input)) {
    // Sections are written in the order the batch returned them.
    results.push_back(core::Json(manifest_section_to_json(section)));
  }
  return core::Json{{"results", std::move(results)}};
}

}  // namespace

core::Result<core::Json> dispatch_project_read_tools_host_method(std::string_view method, const core::Json& arguments) {
  if (method == runtime::host_methods::kProjectReadToolsExecuteManifestBatch) return execute_manifest_batch(arguments);
  if (method == runtime::host_methods::kProjectReadToolsExecuteConsultAgentBatch) return execute_consult_agent_read_batch(arguments);
  return core::fail("unsupported project read-tools host method: " + std::string(method));
}

void register_project_read_tools_host_methods() {
  namespace names = runtime::host_methods;
  runtime::register_host_methods(
      {names::kProjectReadToolsExecuteManifestBatch, names::kProjectReadToolsExecuteConsultAgentBatch},
      [](db::AppDb&, std::string_view method, const core::Json& arguments) {
        return dispatch_project_read_tools_host_method(method, arguments);
      });
}

}  // namespace talmosk::project_read_tools
