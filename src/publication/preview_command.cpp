// The page's chapter preview: built in the studio itself from the same book
// and page rules as the export, so the preview is what a reader gets.
#include <filesystem>

#include "core/files.hpp"
#include "publication/commands.hpp"
#include "publication/digital_export.hpp"

namespace talmosk::publication {

core::Result<core::Json> preview_digital_publication_command(
    std::string_view project_path, std::string_view chapter_id,
    const std::optional<std::vector<core::Json>>& studio_chapters, const std::optional<std::string>& language_to) {
  if (!core::is_directory_path(std::filesystem::path(project_path))) {
    return core::Json{{"success", false}, {"error", "Project folder not found: " + std::string(project_path)}};
  }
  core::Json request = {{"projectPath", project_path},
                        {"chapterIds", core::Json::array({chapter_id})},
                        {"studioChapters", core::value_or_null(studio_chapters)},
                        {"languageTo", core::text_or_null(language_to)}};
  core::Json preview = preview_digital_publication(request);
  if (core::bool_at(preview, "ok") != true) {
    return core::Json{{"success", false}, {"error", core::string_at(preview, "error").value_or("Preview failed.")}};
  }
  return core::Json{{"success", true}, {"title", preview["title"]}, {"document", std::move(preview["document"])}};
}

}  // namespace talmosk::publication
