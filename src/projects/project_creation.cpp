/*
 * Creates a new project folder and its starting documents. The input is read from JSON through a
 * field table. The folder is taken from an absolute path, or else from a plain name under the
 * default projects root, and creation is refused when that folder already shows signs of a book.
 * The documents are rendered as pretty JSON and each is written atomically, after which the read
 * cache for the folder is invalidated. save_project runs all of this as a blocking command task
 * and answers with a ProjectFileResult in JSON form.
 */
#include "projects/project_creation.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <random>
#include <system_error>

#include "projects/commands.hpp"
#include "projects/default_projects_root.hpp"
#include "projects/project_file_defaults.hpp"
#include "projects/project_file_result.hpp"
#include "core/clock.hpp"
#include "core/files.hpp"
#include "core/record_reader.hpp"
#include "core/unicode.hpp"
#include "project_host/files/project_read_cache.hpp"
#include "project_host/files/project_writes.hpp"
#include "project_read_tools/prompt_templates.hpp"
#include "runtime/blocking_tasks.hpp"

namespace talmosk::projects {

namespace fs = std::filesystem;

namespace {

using core::Presence;

// Also the order of the array form.
constexpr std::array<core::Field<SaveProjectInput>, 7> kSaveProjectFields{{
    core::field<&SaveProjectInput::path>("path", Presence::Required),
    core::field<&SaveProjectInput::name>("name", Presence::Required),
    core::field<&SaveProjectInput::from>("from", Presence::Required),
    core::field<&SaveProjectInput::to>("to", Presence::Required),
    core::field<&SaveProjectInput::project_type>("projectType", Presence::Optional),
    core::field<&SaveProjectInput::series>("series", Presence::Optional),
    core::field<&SaveProjectInput::imprint>("imprint", Presence::Optional),
}};

constexpr std::string_view kOriginalWriting = "original_writing";
constexpr std::string_view kOriginalWritingRefused =
    "Original Writing projects are no longer supported. Create a translation project instead.";
constexpr std::string_view kBadFolderName =
    "Project name must be a single folder name: not empty, not \".\" or \"..\", and without \"/\", \"\\\" or NUL.";

// Files whose presence means the folder already holds a book.
struct ExistingBookMarker {
  std::string_view relative_path;
  std::string_view refusal;
};
// Markers are checked in this order; the first one found picks the refusal text, and the folder
// path follows it.
constexpr std::array<ExistingBookMarker, 3> kExistingBookMarkers{{
    {"project.json", "This folder already holds a project: "},
    {"chapters.json", "This folder already holds a book's chapters: "},
    {"chapters/index.json", "This folder already holds a book's chapters: "},
}};

bool exists_at_all(const fs::path& path) {
  std::error_code error;
  // symlink_status sees a dangling link as present, while a status that cannot be read counts as
  // absent.
  return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

core::Result<fs::path> choose_folder(const SaveProjectInput& input) {
  // An explicit path wins, and the name is then only written into the documents.
  if (!core::is_blank(input.path)) {
    // Refused before any folder is made: a relative path would be created
    // under whatever folder the studio happens to run in.
    if (!fs::path(input.path).is_absolute()) return core::fail("project path is not absolute");
    return fs::path(input.path);
  }
  // Without a path, the name becomes a folder under the default root, so it must be a single plain
  // component.
  if (!core::is_plain_folder_name(input.name)) return core::fail(std::string(kBadFolderName));
  return default_projects_root() / input.name;
}

ProjectFileResult create_project(const SaveProjectInput& input) {
  // Original Writing is refused before any folder is chosen or created.
  if (input.project_type == kOriginalWriting) return ProjectFileResult::failure(std::string(kOriginalWritingRefused));
  auto folder = choose_folder(input);
  if (!folder) return ProjectFileResult::failure(folder.error());
  const std::string folder_text = core::path_text(*folder);
  // All markers are checked before create_directories, so a refused request makes no folder.
  for (const ExistingBookMarker& marker : kExistingBookMarkers) {
    if (exists_at_all(*folder / marker.relative_path))
      return ProjectFileResult::failure(std::string(marker.refusal) + folder_text);
  }
  std::error_code error;
  // An existing folder without markers is accepted: create_directories leaves it as it is and sets
  // no error.
  fs::create_directories(*folder, error);
  if (error) return ProjectFileResult::failure(error.message());
  // One timestamp feeds the id as well as the created_at and updated_at fields.
  const std::string created_at = core::get_unix_time_ms();
  for (const ProjectDocument& document : new_project_documents(input, new_project_id(created_at), created_at)) {
    // The first failed write ends creation with a displayable error; documents are written in the
    // order new_project_documents gives.
    auto written = project_host::write_project_file_atomic(folder_text, document.file_name, document.text, false);
    if (!written) return ProjectFileResult::failure(project_host::display_project_path_error(written.error()));
  }
  // The folder's cache entry is dropped so later reads see the new documents.
  project_host::invalidate_project_read_cache(folder_text);
  ProjectFileResult result;
  result.success = true;
  result.path = folder_text;
  return result;
}

core::Json settings_document() {
  return core::Json{{"style", "custom"},
                    {"customStyle", ""},
                    {"aiProvider", "hybrid"},
                    {"localServerHost", "localhost"},
                    {"localServerPort", 8080},
                    {"models", core::Json::array()},
                    {"activeLocalModelId", nullptr},
                    {"activeApiModel", "gpt-4o-mini"},
                    {"apiKey", ""},
                    {"apiService", "openai"},
                    {"activeGeminiModel", "gemini-2.5-flash"},
                    {"geminiApiKey", ""},
                    {"revisionMode", "manual"},
                    {"batchStopOnBlock", true}};
}

// The default rules name the project's own languages.
core::Json style_bible_document(const SaveProjectInput& input) {
  core::Json bible = core::Json::object();
  bible["project"] = input.name;
  for (const char* key : {"genreReaderExperience", "toneRegister", "freeformNotes", "importedLegacyCustomStyle"})
    bible[key] = "";
  for (const char* key : {"narrationRules", "dialogueRules", "internalMonologueRules",
                          "actionTechnicalSystemTextRules", "namesTermsHonorificsPronouns", "goldSamples"})
    bible[key] = core::Json::array();
  // The from and to languages are trimmed before the default rules are built from them.
  bible["doNotRules"] = project_read_tools::default_style_rules(
      {std::string(core::trim_white_space(input.from)), std::string(core::trim_white_space(input.to))});
  return bible;
}

core::Json project_document(const SaveProjectInput& input, std::string_view id, std::string_view created_at) {
  // Name, from and to are kept as given, while series and imprint are trimmed; created_at and
  // updated_at share one value.
  return core::Json{{"schemaVersion", 1},
                    {"id", std::string(id)},
                    {"name", input.name},
                    {"description", ""},
                    {"language_from", input.from},
                    {"language_to", input.to},
                    {"projectType", input.project_type},
                    {"series", std::string(core::trim_white_space(input.series))},
                    {"imprint", std::string(core::trim_white_space(input.imprint))},
                    {"status", "ongoing"},
                    {"created_at", std::string(created_at)},
                    {"updated_at", std::string(created_at)}};
}

}  // namespace

core::Result<SaveProjectInput> read_save_project_input(const core::Json& data) {
  // Which members are required or optional comes from kSaveProjectFields.
  return core::read_record<SaveProjectInput>(data, "SaveProjectInput", kSaveProjectFields);
}

std::vector<ProjectDocument> new_project_documents(const SaveProjectInput& input, std::string_view project_id,
                                                   std::string_view created_at) {
  const core::Json empty_list = core::Json::array();
  const core::Json world_bible = world_bible_workspace_template();
  const core::Json outline{
      {"arcs", core::Json::array()}, {"chapters", core::Json::array()}, {"timelineNotes", core::Json::array()}};
  // Ten documents in a fixed order, which is also the order create_project writes them in; the
  // empty lists are copies of one value.
  const std::pair<const char*, core::Json> documents[] = {
      {"project.json", project_document(input, project_id, created_at)},
      {"chapters.json", empty_list},
      {"characters.json", empty_list},
      {"terms.json", empty_list},
      {"models.json", empty_list},
      {"summaries.json", empty_list},
      {"settings.json", settings_document()},
      {"style-bible.json", style_bible_document(input)},
      {"world-bible.json", world_bible},
      {"outline.json", outline},
  };
  std::vector<ProjectDocument> rendered;
  for (const auto& [file_name, document] : documents) rendered.push_back({file_name, core::to_pretty_json(document)});
  return rendered;
}

std::string new_project_id(std::string_view created_at) {
  // Each thread seeds its own generator once from random_device, so threads share no generator
  // state.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::string digits = std::to_string(std::uniform_int_distribution<std::uint32_t>(0, 999'999)(generator));
  // Pads on the left to six digits, so 42 becomes "000042" and the suffix always has the same
  // length.
  digits.insert(0, 6 - digits.size(), '0');
  // The id is the creation time text followed directly by the six digits, with no separator
  // between them.
  return "project-" + std::string(created_at) + digits;
}

core::Json save_project(const SaveProjectInput& input) {
  // The lambda holds its own copy of the input.
  auto created = runtime::run_blocking_command_task([input] { return core::Result<core::Json>(to_json(create_project(input))); });
  // A failure of the task itself becomes a failure result, so callers get the same answer shape
  // either way.
  if (!created) return to_json(ProjectFileResult::failure(created.error()));
  return *created;
}

}  // namespace talmosk::projects
