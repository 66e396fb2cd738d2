/*
 * Implements the import_chapter and export_chapters command bodies, both answering a
 * ProjectFileResult as JSON and reporting user-level failures inside it with success false rather
 * than as an error result. Export runs in a fixed order: read the options, pick the chapter list,
 * build the text, choose a target, sweep the target folder when a project is named, then write.
 * Because the text is built before the target is chosen, selection and mode errors come out before
 * any save dialog opens. Import opens one file dialog and returns the chosen file's text
 * unchanged.
 */
#include "chapters/commands.hpp"

#include <filesystem>
#include <system_error>

#include "chapters/chapter_export_text.hpp"
#include "projects/default_projects_root.hpp"
#include "projects/dialog_paths.hpp"
#include "projects/project_file_result.hpp"
#include "projects/project_scan.hpp"
#include "core/files.hpp"
#include "core/unicode.hpp"
#include "platform/browser_downloads.hpp"
#include "platform/dialogs.hpp"
#include "project_host/files/export_folder.hpp"
#include "project_host/files/export_writes.hpp"
#include "project_host/chapters/chapter_selection.hpp"

namespace talmosk::chapters {

namespace fs = std::filesystem;

namespace {

// Wraps an error text in a failed ProjectFileResult, so that a failure reaches the page as
// {success: false, error} inside a successful result.
core::Json failure_reply(std::string error) { return projects::to_json(projects::ProjectFileResult::failure(std::move(error))); }

struct ExportOptions {
  std::string mode = "translated";
  std::string default_file_name = "export.txt";
};

// With no options, or with a member absent, the defaults stand; for example, {"mode": "original"}
// still suggests "export.txt".
ExportOptions read_export_options(const std::optional<core::Json>& options) {
  ExportOptions read;
  if (!options) return read;
  if (auto mode = core::string_at(*options, "mode")) read.mode = std::move(*mode);
  if (auto name = core::string_at(*options, "defaultFileName")) read.default_file_name = std::move(*name);
  return read;
}

bool present_and_not_blank(std::optional<std::string_view> text) { return text && !core::is_blank(*text); }

// The chapters to export, as the list the text builder reads.
core::Result<std::vector<core::Json>> chosen_chapters(const core::Json& chapters,
                                                      std::optional<std::string_view> project_path,
                                                      const std::optional<std::vector<std::string>>& chapter_ids) {
  // The stored chapters are selected only when there is a non-empty id list and a non-blank
  // project path; if either is missing, the caller's list is exported as given. Each selected
  // chapter becomes a row of title, original, translated and order, which is the shape the text
  // builder reads.
  if (chapter_ids && !chapter_ids->empty() && present_and_not_blank(project_path)) {
    auto selected = project_host::select_export_chapters(*project_path, *chapter_ids, chapters);
    if (!selected) return core::fail(selected.error());
    std::vector<core::Json> list;
    for (const project_host::ExportChapter& chapter : *selected) {
      list.push_back(core::Json{{"title", chapter.title},
                                {"original", chapter.original},
                                {"translated", chapter.translated},
                                {"order", static_cast<std::uint64_t>(chapter.order)}});
    }
    return list;
  }
  // On the fallback path, anything but an array fails here, before any dialog opens.
  if (!chapters.is_array()) return core::fail("chapters must be an array");
  return chapters.get<std::vector<core::Json>>();
}

// Where the text goes, and whether the page is to download it.
struct ExportTarget {
  fs::path path;
  bool for_download = false;
};

// The caller's path, else the user's choice, else (no dialog can be shown)
// the suggested name in the project's export folder; none when the dialog
// was cancelled.
core::Result<std::optional<ExportTarget>> export_target(std::optional<std::string_view> export_path,
                                                        std::optional<std::string_view> project_path,
                                                        const ExportOptions& options) {
  if (present_and_not_blank(export_path)) {
    // A relative path would land in whatever folder the studio runs in.
    if (!fs::path(*export_path).is_absolute()) {
      return core::fail("Export path is not absolute: " + std::string(*export_path));
    }
    // A path the caller names is used as it is and is never offered as a download.
    return std::optional<ExportTarget>(ExportTarget{fs::path(*export_path), false});
  }
  // Without dialogs but with a project, the file goes to the project's export folder and is marked
  // for browser download. Without a project, the save dialog is still attempted.
  if (!platform::dialogs_available() && present_and_not_blank(project_path)) {
    auto folder = project_host::project_export_folder(*project_path);
    if (!folder) return core::fail(folder.error());
    return std::optional<ExportTarget>(
        ExportTarget{*folder / project_host::export_file_name(options.default_file_name, ".txt"), true});
  }
  platform::FileDialogRequest request;
  request.title = "Export Chapters";
  request.filters = {{"Text", {"txt"}}};
  request.default_path = fs::path(options.default_file_name);
  auto chosen = platform::dialog_backend()->save(request);
  if (!chosen) return core::fail(chosen.error());
  // A cancelled dialog gives an empty optional, which export_chapters answers with "Export
  // cancelled.".
  if (!*chosen) return std::optional<ExportTarget>();
  return std::optional<ExportTarget>(ExportTarget{projects::file_path_to_string((*chosen)->native()), false});
}

// Creates missing parent folders, then puts a new file with the text in
// place: a link at the target is replaced, never written through.
core::Result<void> write_export_text(const fs::path& target, std::string_view text) {
  // A bare file name has no parent path, so no folder is created for it. A failure to create the
  // folders stops the export before anything is written.
  if (target.has_parent_path()) {
    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    if (error) return core::fail(error.message());
  }
  return project_host::write_export_file(target, text);
}

}  // namespace

core::Result<core::Json> import_chapter() {
  platform::FileDialogRequest request;
  request.title = "Import Chapter";
  request.filters = {{"Text and HTML", {"txt", "md", "markdown", "html", "htm"}}};
  auto chosen = platform::dialog_backend()->open(request);
  if (!chosen) return failure_reply(chosen.error());
  // An empty selection from the open dialog is taken as a cancel.
  if (chosen->empty()) return failure_reply("Import cancelled.");
  const fs::path file = projects::file_path_to_string(chosen->front().native());
  auto content = core::read_utf8_file(file);
  if (!content) return failure_reply(content.error());
  projects::ProjectFileResult result;
  result.success = true;
  result.path = core::path_text(file);
  result.content = std::move(*content);
  // "chapter.txt" is used only when the chosen path has no file-name component.
  result.file_name = file.has_filename() ? core::path_text(file.filename()) : std::string("chapter.txt");
  return projects::to_json(result);
}

core::Result<core::Json> export_chapters(const core::Json& chapters, const std::optional<core::Json>& options,
                                         std::optional<std::string_view> export_path,
                                         std::optional<std::string_view> project_path,
                                         const std::optional<std::vector<std::string>>& chapter_ids) {
  const ExportOptions read = read_export_options(options);
  auto list = chosen_chapters(chapters, project_path, chapter_ids);
  if (!list) return failure_reply(list.error());
  auto text = build_export_text(*list, read.mode);
  if (!text) return failure_reply(text.error());
  auto target = export_target(export_path, project_path, read);
  if (!target) return failure_reply(target.error());
  if (!*target) return failure_reply("Export cancelled.");
  // The sweep runs before the write, on the folder that will hold the file.
  if (present_and_not_blank(project_path)) project_host::sweep_before_export(*project_path, (*target)->path.parent_path());
  if (auto written = write_export_text((*target)->path, *text); !written) return failure_reply(written.error());
  projects::ProjectFileResult result;
  result.success = true;
  result.path = core::path_text((*target)->path);
  core::Json reply = projects::to_json(result);
  // Only export-folder targets get the download member; a caller's path or a dialog choice answers
  // {success, path} alone.
  if ((*target)->for_download) reply["download"] = platform::offer_browser_download((*target)->path);
  return reply;
}

}  // namespace talmosk::chapters
