// `ReadToolsBatchInput`: what every call of one read-tools batch reads.
//
// A batch arrives as one JSON argument object: the project snapshot under
// "scope" (required), the operational context under "operational", and the
// turn's context keys either under "context" (when that key is present,
// whatever its value) or at the top level. The record is a plain value;
// batches copy it freely (the chapter rows are shared, not copied) and tools
// only read it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "project_read_tools/scope.hpp"

namespace talmosk::project_read_tools {

struct ReadToolsBatchInput {
  std::string project_path;                   // scope's projectPath, else project_path; trimmed
  std::string user_message;                   // untrimmed
  std::vector<std::string> context_chapter_ids;  // trimmed, blanks and non-strings dropped
  std::vector<std::string> review_issue_ids;
  std::optional<std::string> attach_run_id;
  std::optional<std::string> outline_chapter_id;
  core::Json scope;                           // the ProjectReadScope document without "chapters", whatever its type
  ScopeChapters chapters;                     // the scope's chapter rows
  core::Json operational = core::Json::object();
  core::Json chapter_source_versions = core::Json::object();
  core::Json read_budget = core::Json::object();
  std::optional<core::Json> attachment;       // present even when null
};

// Reads the argument object; the scope's "chapters" become `chapters`. Fails with "scope is required" when it has no
// "scope" key (or is not an object); nothing else is refused: members of the
// wrong type take their defaults.
core::Result<ReadToolsBatchInput> parse_read_tools_batch_input(const core::Json& arguments);

// The batch input over a scope already loaded, every other member read from
// `arguments` as parse_read_tools_batch_input reads it (its "scope" is not
// looked at): a batch in process shares the scope's chapter rows instead of
// copying the book into JSON and back.
ReadToolsBatchInput read_tools_batch_input_over(ProjectReadScope scope, const core::Json& arguments);

// A string-list member read by the batch input's rule: each string item
// trimmed, empty results and non-strings dropped, order and repeats kept;
// empty when the value is not an array.
std::vector<std::string> trimmed_string_list(const core::Json& value);

}  // namespace talmosk::project_read_tools
