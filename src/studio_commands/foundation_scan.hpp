// The host's part of the foundation scan: gather a project's foundation
// documents and hand them to the back-end worker, which judges them.
//
// The gathering never fails: an unreadable document becomes its default
// (project_file_defaults.hpp) and an unreadable chapter store an empty list,
// with one line on standard error. The settings document goes out without
// its plaintext keys and runtime secrets, so no key can surface in a finding
// the worker writes back. The worker's result is passed on unread.
//
// No state; safe to call from any thread. The scan holds the main worker for
// the length of its exchange, like every worker call.
#pragma once

#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::studio_commands {

// {"project", "chapters", "characters", "terms", "summaries", "settings"}
// read on the calling thread; the path itself is not checked (an unusable
// path gives every default).
core::Json gather_foundation_files(std::string_view project_path);

// Gathers the files on the blocking pool and calls the worker method
// `scan_project_foundation` with {"files": <the files>}. Answers the
// worker's result unchanged, or its error text unchanged.
core::Result<core::Json> scan_project_foundation(std::string_view project_path);

}  // namespace talmosk::studio_commands
