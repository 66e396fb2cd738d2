// The two host methods through which the back-end worker runs read-tool
// batches: `project_read_tools_execute_manifest_batch` answers
// {"results": [sections]}, `project_read_tools_execute_consult_agent_batch`
// answers {"executions": [...]}. Both need "scope" ("scope is required").
//
// The dispatcher only reads the batch input, runs the batch and shapes the
// reply; it keeps no state and runs on the thread serving the worker's
// exchange. `register_project_read_tools_host_methods` installs it as the
// receiver of the read-tools family of the host-method dispatcher; call it
// once at start-up (calling it again is harmless).
#pragma once

#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::project_read_tools {

// Any other method name (compared byte for byte) fails with
// "unsupported project read-tools host method: <name>".
core::Result<core::Json> dispatch_project_read_tools_host_method(std::string_view method, const core::Json& arguments);

void register_project_read_tools_host_methods();

}  // namespace talmosk::project_read_tools
