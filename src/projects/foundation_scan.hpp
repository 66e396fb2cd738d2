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

namespace talmosk::projects {

// {"project", "chapters", "characters", "terms", "summaries", "settings"}
// read on the calling thread; the path itself is not checked (an unusable
// path gives every default).
core::Json gather_foundation_files(std::string_view project_path);

}  // namespace talmosk::projects
