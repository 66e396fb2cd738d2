// The older, file-based proposal storage of a project: one JSON file per
// proposal under the project's `proposals/` and `chat-output/` folders (at
// any depth). The proposal storage migration reads them into
// pending-proposal records; the files themselves stay where they are, since
// confirming a migrated chapter proposal still marks its legacy file.
//
// Reading never writes. Links are not followed: an entry that is a symbolic
// link is skipped, and every file is read through the project path guard.
// Pure apart from the file system; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::proposals {

// The legacy folders, relative to the project folder, in scan order.
inline constexpr std::string_view kLegacyProposalFolders[] = {"proposals", "chat-output"};

// One legacy file as the migration sees it: either the pending-proposal
// record it becomes, or the reason it cannot become one.
struct LegacyProposalFile {
  std::string relative_path;         // slash form, e.g. "proposals/ch-1.json"
  std::optional<core::Json> record;  // ready for the store's save
  std::string problem;               // set when there is no record
};

// Every `.json` file of the legacy folders that exist, sorted by relative
// path. A record's id is the file's own `id` when that has the proposal-id
// form (and no earlier file took it), else one derived from the project id
// and the relative path, so a file maps to the same id every time. Kind: the
// file's `kind`, or "chapter" for a file without one that carries
// `chapterId` and `suggestedText`; tier 2 for chapters, else 1. Status and
// times come from the file when valid (times default to the file's change
// time); the whole file becomes the payload; `legacyRelativePath` is the
// relative path. Fails only when a legacy folder exists but cannot be
// listed.
core::Result<std::vector<LegacyProposalFile>> read_legacy_proposal_files(const std::string& project_path,
                                                                         const std::string& project_id);

}  // namespace talmosk::proposals
