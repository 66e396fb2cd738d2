// The page's batch save of project documents: one JSON object whose member
// names are project-relative paths and whose values are the new contents.
//
// Only the known workspace documents and the two body files of a chapter in
// the split store are accepted, every member is checked before anything is
// written, and the set is then written as one batch (project_writes.hpp):
// all files staged, the key documents backed up, then renamed into place.
// Member names may use "\" between their parts; the file written is the one
// named with "/", so a name from a Windows-minded caller reaches the same
// file. A settings.json object (given as a value, or as text that parses to
// one) loses its plaintext keys and runtime secrets before it is written:
// keys live only in the credential store. Settings text that holds none is
// written byte for byte.
//
// No state of its own and no lock beyond the batch's per-file locks; two
// overlapping saves of one project each write their own batch, and the later
// rename wins file by file. Safe to call from any thread.
#pragma once

#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::projects {

// True when `chapter_id` is 1 to 160 bytes, each an ASCII letter or digit,
// ".", "_" or "-".
bool is_safe_filename_segment(std::string_view chapter_id);

// Checks and writes the batch on the calling thread, then drops the
// project's entries of the in-process read cache. Strings are written as
// their text, other values as indented JSON (two spaces, keys in byte order,
// no trailing newline). Answers {"success": true}. Errors, with nothing
// written: "files must be a JSON object keyed by relative path.",
// "Unsupported workspace file: <member name>", "Duplicate workspace file:
// <member name>" (two names for one file), "This project uses v2 chapter
// storage; save chapters with saveChapterContentStore."; then the batch's
// own error text (guard or I/O), after which the caches are left as they are.
core::Result<core::Json> write_project_workspace(std::string_view project_path, const core::Json& files);

}  // namespace talmosk::projects
