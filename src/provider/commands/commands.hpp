// The command bodies of the provider screens: each function is the body of
// the command of the same name in shell/commands/commands.tsv, which reads
// the arguments (in row order, typed as the row says) and calls it. Nothing
// here reads an invocation; each body answers its JSON value or its error
// text. All run on task threads (the shell's asynchronous arm).
#pragma once

#include <cstdint>
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::provider {

// The probe document when at least one slot was probed or reported, else its
// detail as the error (probe_provider_apis, unwrap_ok_envelope).
core::Result<core::Json> probe_provider_quotas(const core::Json& settings);

// {"success": true, "models": [...]} of the active profile's cloud provider,
// or the error of read_available_models.
core::Result<core::Json> ai_get_available_models(const core::Json& settings);

// {"success": true, "models", "contextWindowTokens"?} of the local server at
// host:port, or the error of check_local_server.
core::Result<core::Json> ai_check_server(const std::string& host, std::uint16_t port);

// The worker's reply of the translation, revision and summary previews.
core::Result<core::Json> ai_preview(const core::Json& request);
core::Result<core::Json> ai_revision_preview(const core::Json& request);
core::Result<core::Json> ai_summary_preview(const core::Json& request);

}  // namespace talmosk::provider
