// The request document of the prompt previews and the summary command: the
// page's request with the project's documents added, wrapped as
// {"request": ...}.
//
// Reads the project's files through the read cache; writes nothing. Safe
// from any thread.
#pragma once

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::provider {

// The payload's `request` member when it has one (any JSON type), else the
// payload itself; when that is an object whose projectPath is not blank, its
// worldBible, styleBible, characters, glossary and summaries are replaced by
// the project's documents (defaults for missing files). Every other member
// stays. Fails only with the text of a document that cannot be read or
// parsed.
core::Result<core::Json> build_preview_request(core::Json payload);

}  // namespace talmosk::provider
