/*
 * Builds failed file-command replies and turns a result into its reply object.
 */
#include "projects/project_file_result.hpp"

#include <utility>

namespace talmosk::projects {

// Only error is set, so success stays false and every optional field stays empty.
ProjectFileResult ProjectFileResult::failure(std::string error) {
  ProjectFileResult result;
  result.error = std::move(error);
  return result;
}

core::Json to_json(const ProjectFileResult& result) {
  core::Json reply = core::Json::object();
  reply["success"] = result.success;
  reply["path"] = core::value_or_null(result.path);
  reply["content"] = core::value_or_null(result.content);
  reply["error"] = core::value_or_null(result.error);
  reply["files"] = core::value_or_null(result.files);
  reply["config"] = core::value_or_null(result.config);
  // fileName is left out when unset, unlike the members above.
  if (result.file_name) reply["fileName"] = *result.file_name;
  return reply;
}

}  // namespace talmosk::projects
