// What the rest of the studio hands to the context egress guard besides the
// provider request: the egress document of one consult turn, the test
// whether provider settings send text off the machine to a cloud provider,
// and the supervisor check every session start makes with that test.
// (Message arrays are read with collect_egress_messages of
// context_egress_manifest.hpp.)
//
// Pure functions but the supervisor check, which reads app.db under its
// lock; all are safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"
#include "provider/egress/context_egress_manifest.hpp"

namespace talmosk::provider {

// The egress document of one consult turn:
// {"egressManifest": {"childGraphKind": "consult", "intent", "providerBoundMessages",
//                     "schema", "toolDeclarationsJson": compact text or null},
//  "supervisorTrace": {"childGraphKind": "consult", "parentRunId": text or null, "runId"}}.
// The intent is "consult.proposal" when the template id contains "proposal"
// (case-sensitive), else "consult.answer". Never fails.
core::Json build_consult_egress_scan(std::string_view run_id, const std::optional<std::string>& parent_run_id,
                                     const std::optional<std::string>& consult_template_id,
                                     const std::vector<EgressProviderMessage>& messages,
                                     const std::optional<core::Json>& tool_envelope);

// False for the fake provider ("useFakeProvider" the boolean true) and for
// "aiProvider" "local" (trimmed, exact case); for "hybrid", true exactly when
// the local server is not loopback; true for any other or no "aiProvider".
bool uses_cloud_provider(const core::Json& settings);

// The supervisor check of a session start (consult, production, design,
// maintenance), made before the start builds any state: settings that are an
// object sending text to a cloud provider need a parent run id that is not
// blank after trimming and names a recorded supervisor run (the texts of
// db::require_known_supervisor_parent_run); other settings, or none, pass.
core::Result<void> require_known_supervisor_parent_run(db::AppDb& db, const core::Json* settings,
                                                       std::optional<std::string_view> parent_run_id);

}  // namespace talmosk::provider
