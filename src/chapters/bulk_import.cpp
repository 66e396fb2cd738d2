// Bulk import: one manuscript file split into chapter records, run through
// the intake graph like a supervised intake. The file comes from the open
// dialog, or, where no dialog can be shown, as the bytes the page's own file
// picker read; from there both take the same steps.
#include <filesystem>
#include <variant>

#include "chapters/commands.hpp"
#include "chapters/manuscript_parser.hpp"
#include "core/files.hpp"
#include "core/unicode.hpp"
#include "platform/dialogs.hpp"
#include "projects/data_url.hpp"
#include "projects/dialog_paths.hpp"
#include "provider/wire/envelopes.hpp"
#include "supervisor/intake_graph.hpp"

namespace talmosk::chapters {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBulkImportProjectId = "bulk_import";
constexpr std::string_view kDefaultFileName = "import.txt";
// The error a read of a file that is not UTF-8 gives; an upload reports the same.
constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

core::Json bulk_import_failure(std::string error) { return core::Json{{"success", false}, {"error", std::move(error)}}; }

// The manuscript to split, with the paths the intake session is given: the
// file and its folder, or for an upload its name alone.
struct Manuscript {
  std::string content;
  std::string file_name;
  std::string manuscript_path;
  std::string folder;
};

// Answers the failure reply object when the user cancels or the file cannot
// be read.
std::variant<Manuscript, core::Json> picked_manuscript() {
  platform::FileDialogRequest request;
  request.title = "Bulk Import Novel";
  request.filters = {{"Text", {"txt", "md"}}};
  auto chosen = platform::dialog_backend()->open(request);
  if (!chosen) return bulk_import_failure(chosen.error());
  if (chosen->empty()) return bulk_import_failure("Import cancelled.");
  const fs::path file = projects::file_path_to_string(chosen->front().native());
  auto content = core::read_utf8_file(file);
  if (!content) return bulk_import_failure(content.error());
  return Manuscript{std::move(*content),
                    file.has_filename() ? core::path_text(file.filename()) : std::string(kDefaultFileName),
                    core::path_text(file), file.has_parent_path() ? core::path_text(file.parent_path()) : std::string()};
}

// Only the last component of the name the browser gives counts, as for a
// picked path.
std::variant<Manuscript, core::Json> uploaded_manuscript(std::string_view file_name, std::string_view base64) {
  auto content = projects::decode_base64(base64);
  if (!content) return bulk_import_failure(content.error());
  if (!core::is_valid_utf8(*content)) return bulk_import_failure(std::string(kNotUtf8));
  const fs::path name = fs::path(std::string(file_name)).filename();
  const std::string shown = core::is_plain_folder_name(core::path_text(name)) ? core::path_text(name)
                                                                              : std::string(kDefaultFileName);
  return Manuscript{std::move(*content), shown, shown, std::string()};
}

// When no section reached the minimum the whole text is one chapter, so every
// heading after the first is merged into it; otherwise short sections are
// skipped (a table of contents, say).
core::Json report_json(const SplitReport& report, std::size_t chapters) {
  const std::size_t merged = report.whole_text_chapter && report.headings > 0 ? report.headings - 1 : 0;
  const std::size_t skipped = report.whole_text_chapter ? 0 : report.short_sections;
  return core::Json{{"chaptersCreated", chapters},    {"headings", report.headings},
                    {"mergedHeadings", merged},       {"skippedHeadings", skipped},
                    {"minimumChapterBytes", kMinimumChapterBytes}, {"frontMatter", report.front_matter}};
}

// The reply object before it is unwrapped; a failure of the intake session
// is the command's own error.
core::Result<core::Json> bulk_import_reply(std::variant<Manuscript, core::Json> chosen) {
  if (auto* failure = std::get_if<core::Json>(&chosen)) return std::move(*failure);
  Manuscript& manuscript = std::get<Manuscript>(chosen);

  supervisor::IntakeStartInput intake;
  intake.project_id = std::string(kBulkImportProjectId);
  intake.project_path = manuscript.folder;
  intake.manuscript_path = manuscript.manuscript_path;
  auto started = supervisor::start_intake_session_state(intake);
  if (!started) return core::fail(started.error());

  SplitReport report;
  auto parsed = parse_manuscript_chapters(manuscript.content, std::nullopt, &report);
  core::Json reply = parsed ? std::move(*parsed) : bulk_import_failure(parsed.error());
  reply["fileName"] = manuscript.file_name;
  if (parsed) reply["report"] = report_json(report, reply.at("chapters").size());

  if (const core::Json* state = core::find_key(*started, "state")) {
    if (auto read = supervisor::read_intake_graph_state(*state)) {
      auto advanced = supervisor::advance_intake_session_state(std::move(*read), supervisor::IntakeNodeId::process_chunks);
      if (!advanced) return core::fail(advanced.error());
    }
  }
  return reply;
}

}  // namespace

core::Result<core::Json> bulk_import(std::optional<std::string_view> file_name,
                                     std::optional<std::string_view> file_content) {
  auto reply = bulk_import_reply(file_content ? uploaded_manuscript(file_name.value_or(kDefaultFileName), *file_content)
                                              : picked_manuscript());
  if (!reply) return core::fail(reply.error());
  return provider::unwrap_success_envelope(std::move(*reply));
}

}  // namespace talmosk::chapters
