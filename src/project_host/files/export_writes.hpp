// Writing an export's files: a chapter text, a book, a site's pages, into the
// project's export folder or a folder the user chose, and removing what an
// export that was cut short left there.
//
// An export folder can hold links: a project folder someone sent keeps its
// links when it is added, and any program can plant one. So an export file
// is never opened at its own name: its bytes go into a fresh staging file
// beside it (created with O_EXCL | O_NOFOLLOW), and the staging file is
// renamed over the target through the project file seam, which replaces a
// link at the target rather than writing where it points. Unlike a project
// document an export is not flushed to the disk: it is made again at will,
// and a site's thousand pages would wait for two thousand flushes. The
// staging file is `<target's name>.<16 hex digits>.tmp-write`, a name of its
// own for every write, held under an exclusive `flock` until it is renamed:
// a sweep in any process removes only staging files nobody holds, and the
// project's load sweep (project_batch_journal.hpp) knows them by their
// `.tmp-write` end.
//
// Functions of the disk only; safe from any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/result.hpp"

namespace talmosk::project_host {

// Writes the content of an export file to the descriptor of its staging
// file; answers the error of a failed write.
using ExportFileFill = std::function<std::error_code(int fd)>;

// Makes `target` (a path whose folder exists) hold what `fill` writes: a
// file or a dangling link at `target` is replaced, a folder there is an
// error. On failure the staging file is removed and the target is as it
// was. Errors are the system's texts.
core::Result<void> write_export_file_from(const std::filesystem::path& target, const ExportFileFill& fill);

// write_export_file_from with `bytes` as the content.
core::Result<void> write_export_file(const std::filesystem::path& target, std::string_view bytes);

// The bytes of an export file just written, read back without following a
// link at its name (one swapped in since is refused, not read). Errors are
// the system's texts.
core::Result<std::string> read_export_file(const std::filesystem::path& file);

// Which leftovers a sweep removes besides the export staging files.
enum class ExportLeftovers {
  StagingOnly,
  // In the project's own export folder also the temporaries of older
  // studios: `<name>.tmp-export` and the archive writer's
  // `<name>.{epub,docx,fpub,zip}.XXXXXX`.
  WithOlderTemporaries,
};

// Removes from `folder` (not below it) the export staging files that no
// write holds, never following a link. Answers how many went; a folder that
// cannot be read removes nothing.
std::size_t sweep_export_leftovers(const std::filesystem::path& folder, ExportLeftovers which);

// Before an export of the project: sweeps its export folder (with the older
// temporaries) when that is a folder inside the project, and `target_folder`
// (the staging files only) unless it is empty or that same folder. Never
// fails: what cannot be looked at is left.
void sweep_before_export(std::string_view project_path, const std::filesystem::path& target_folder);

}  // namespace talmosk::project_host
