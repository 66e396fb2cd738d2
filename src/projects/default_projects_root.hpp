// Where new projects go by default, and whether a folder lies inside that
// place.
//
// The default projects folder is "Tal Mosk Studio/TalMoskProjects" under the
// user's Documents folder, unless only the copy under the profile folder's
// "OneDrive/Documents" holds projects. The functions read the environment
// and the file system on every call, keep no state and are safe from any
// thread (as long as nobody changes the environment meanwhile).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::projects {

// True when some entry of `folder` is a folder (links followed) holding a
// regular file project.json. Unreadable entries are skipped; a missing or
// unlistable folder holds none.
bool folder_holds_project(const std::filesystem::path& folder);

// The default projects folder (see the top of this file). Its base is the
// Documents folder, else local application data, else the working folder,
// else ".". Never fails and creates nothing.
std::filesystem::path default_projects_root();

// The comparison form of a path: every "\" turned into "/", then lower-cased
// by full Unicode case mapping. Nothing else changes.
std::string normalize_path_for_compare(std::string_view path);

// Whether `folder` (trimmed) is the default projects folder or lies inside
// it; this decides whether a project folder may be deleted from disk, so it
// answers false whenever it cannot be sure:
// - a path with a "." or ".." component (either separator) is never inside;
// - when the default projects folder exists, both paths are resolved to their
//   real paths (links included) and compared component by component, case
//   included;
// - otherwise the comparison forms are compared as text: equal, or the
//   folder's form begins with the root's followed by "/".
bool is_inside_default_projects_root(std::string_view folder);

}  // namespace talmosk::projects
