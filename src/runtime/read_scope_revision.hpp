// Read-scope revisions: one counter per project that says "the project's
// files changed since you cached them".
//
// Whoever writes a project's files bumps the project's revision. Cached read
// results are keyed by (project key, revision) and are valid only while the
// revision is unchanged:
//   - a cache builds its key with `project_read_scope_revision` at lookup
//     time, so every key built after a bump carries the new revision and an
//     entry stored under the old one is never served again;
//   - a bump also tells every registered listener the project key right away,
//     so a cache can drop that project's entries at once instead of waiting
//     for them to go unused. Listeners run on the bumping thread after the
//     revision lock is released; an entry stored late under the old revision
//     (a bump landing between a reader's lookup and its store) is harmless.
//
// Projects are named by their project key (`normalize_project_key`), so one
// folder written in different forms shares one revision. A project never
// bumped has revision 0; revisions only move forward. The table lives in
// this layer because the runtime's cache invalidation bumps it before the
// read tools (which sit above the runtime) exist in a call chain.
//
// Thread-safety: every function may be called from any thread; the table is
// guarded by one process-wide lock held only for the map operation.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace talmosk::runtime {

// The key a project path is known by: trimmed of Unicode white space,
// backslashes turned into forward slashes, trailing slashes removed. Letter
// case is kept: Linux paths are case-sensitive, and two folders whose names
// differ only in case are two projects whose cached reads must never mix.
// Blank or slash-only paths give the empty key.
std::string normalize_project_key(std::string_view project_path);

// Raises the project's revision by one and answers the new revision (the
// first bump gives 1). An empty project key answers 0 and changes nothing.
// The registered listeners are then told the project key.
std::uint64_t bump_project_read_scope_revision(std::string_view project_path);

// The project's current revision: 0 when never bumped or for an empty key.
std::uint64_t project_read_scope_revision(std::string_view project_path);

// Called with the project key after each bump of a non-empty key.
using ReadScopeBumpListener = std::function<void(const std::string& project_key)>;

// Registers a listener for the life of the process (a cache registers itself
// once when it is created). A listener must not bump a revision itself.
void add_read_scope_bump_listener(ReadScopeBumpListener listener);

}  // namespace talmosk::runtime
