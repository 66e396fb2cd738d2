// Reading the params of the chapter storage methods.
//
// Every chapter storage method names its project by `projectPath`, which must
// be an absolute path to an existing folder: the path guard's own test of the
// project folder decides "absolute", so the worker and the host agree on what
// a project path is. Chapter ids that become folder names are checked here
// once, before anything is written.
//
// Functions over the payload; only fresh_project_path_param touches state
// (the process's project read cache). Safe from any thread; a
// ChapterRowCheck belongs to one.
#pragma once

#include <cstddef>
#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::chapters {

// The payload's `projectPath` as given (not trimmed). Errors:
// "projectPath is required." (missing, not a string or blank), the guard's
// "project path is not absolute", "Project folder not found: <path>".
core::Result<std::string> project_path_param(const core::Json& payload);

// project_path_param, then drops this process's cached documents of the
// project: the sidecar is a process of its own, and the host (or the front
// end through it) may have written the project since it last read it.
core::Result<std::string> fresh_project_path_param(const core::Json& payload);

// The payload's `chapterIds`: an array of strings, in order. Errors:
// "chapterIds must be an array of strings.".
core::Result<std::vector<std::string>> chapter_ids_param(const core::Json& payload);

// Checks chapter rows before they are written as the split store: `rows`
// must be an array of objects, each with a string `id` that is safe as a
// folder name (project_host::is_safe_chapter_id) and used by no other row.
// `what` names the list in the error ("chapters", "chapters.json"), e.g.
// "chapters[2] has an unsafe id: a/b".
core::Result<void> check_chapter_rows(const core::Json& rows, std::string_view what);

// check_chapter_rows one row at a time, for a caller that walks the rows in
// order anyway (the split store's writer): each row is asked about once, in
// list order, so the first row that fails is the one check_chapter_rows
// would report, with the same error. `rows` must be an array and outlive the
// check. One thread.
//
// `in_order_of`, when given, is a list known to pass the check: while row i holds the id of its entry i, that id
// is safe and differs from the ids before it, so it is not checked again; the
// first row that leaves that order and every row after it are checked in
// full, against the ids of all rows before them.
class ChapterRowCheck {
 public:
  ChapterRowCheck(const core::Json& rows, std::string_view what, const core::Json* in_order_of);
  ChapterRowCheck(const ChapterRowCheck&) = delete;
  ChapterRowCheck& operator=(const ChapterRowCheck&) = delete;

  const core::Json* in_order_of() const { return in_order_of_; }

  // Checks row `index`.
  core::Result<void> check(std::size_t index);

  // Row `index`, which the caller has seen hold the same string id as entry
  // `index` of in_order_of(): passes without a look-up while the rows before
  // it kept that order, else is checked as check() does.
  core::Result<void> check_in_place(std::size_t index);

 private:
  void leave_order(std::size_t index);

  const core::Json& rows_;
  std::string_view what_;
  const core::Json* in_order_of_;
  bool in_order_;
  // The ids seen so far, once out of order, their nodes taken from one arena:
  // a long book's every save checks a thousand rows, and a heap node per row
  // was most of what the check cost.
  std::pmr::monotonic_buffer_resource arena_;
  std::pmr::unordered_set<std::string_view> seen_{&arena_};
};

}  // namespace talmosk::chapters
