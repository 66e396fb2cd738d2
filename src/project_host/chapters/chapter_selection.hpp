// Picking chapters by id for callers that need their texts: the chapters a
// run works on (require_chapters_by_ids) and the chapters of an export
// (select_export_chapters).
//
// Both read the stores through the chapter readers and let the caller's
// unsaved edits win: an override element (keyed by its `id`, else its
// `chapterId`) replaces a stored row's `title`, `original` or `translated`
// when it carries that member as a string. Lookups are by id in ordered maps.
// Stateless; safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::project_host {

struct SelectedChapter {
  std::string id;
  std::string title;
  std::string original;
  std::string translated;
  bool operator==(const SelectedChapter&) const = default;
};

struct ExportChapter {
  std::string title;
  std::string original;
  std::string translated;
  std::size_t order = 0;  // 0-based position of the chapter's id in the request
  bool operator==(const ExportChapter&) const = default;
};

// One item per requested id that the store knows, in request order and with
// repetitions; unknown ids are skipped. Errors: "projectPath is required."
// for a blank path (before any file is touched), the store's read error, and
// "No chapters matched the requested ids." when nothing is left.
core::Result<std::vector<SelectedChapter>> require_chapters_by_ids(std::string_view project_path,
                                                                   const std::vector<std::string>& ids,
                                                                   const core::Json& overrides);

// One item per requested id, in request order, `order` counting from 0. The
// whole call fails on the first unknown id: "Requested export chapter id was
// not found: <id>". Other errors: "projectPath is required.", the store's read
// error (an empty request still reads the whole store first), and "No
// chapters matched the requested export ids." for an empty request.
core::Result<std::vector<ExportChapter>> select_export_chapters(std::string_view project_path,
                                                                const std::vector<std::string>& ids,
                                                                const core::Json& overrides);

}  // namespace talmosk::project_host
