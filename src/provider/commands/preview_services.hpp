// The three production prompt previews: the page's request, completed with
// the project's documents, goes to one method of the main back-end worker,
// whose ok-envelope reply is the answer.
//
// A preview needs no key, so the request's `settings` reach the worker
// without any key (plaintext fields and __runtimeSecrets are stripped; refs
// stay). Nothing is stored and no provider is called. Must run on a task
// thread: the worker exchange runs on the blocking pool and is waited for.
#pragma once

#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::provider {

// build_preview_request, then the worker method `method` with
// {"request": ...}, then unwrap_ok_envelope. Errors: a project document's
// read text, the worker bridge's text, or the envelope's text.
core::Result<core::Json> run_preview_service(std::string_view method, core::Json request);

// The prepared payload with the settings' keys removed (the preview's only
// change to the page's settings).
core::Json strip_preview_secrets(core::Json prepared);

}  // namespace talmosk::provider
