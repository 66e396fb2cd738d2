// Replies that report success with a boolean flag.
//
// Worker-backed commands and service replies answer a JSON object with a
// boolean `ok` (or `success`); these readers turn such a reply into either the
// reply itself, flag and all, or the one error text the caller passes on.
// Pure functions; safe from any thread.
#pragma once

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::provider {

// The reason a failed reply gives: its `error` text when that is a string that
// is not blank (trimmed), else its `detail` text the same way, else
// "Request failed.".
std::string envelope_error_text(const core::Json& reply);

// `ok` true → the reply unchanged; `ok` false → envelope_error_text; anything
// else (not an object, flag missing or not a boolean) →
// "Invalid ok IPC envelope: ok flag missing.".
core::Result<core::Json> unwrap_ok_envelope(core::Json reply);

// The same for `success`, with "Invalid studio IPC envelope: success flag
// missing." as the text of a reply without the flag.
core::Result<core::Json> unwrap_success_envelope(core::Json reply);

}  // namespace talmosk::provider
