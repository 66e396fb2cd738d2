/*
 * Imports a project folder into a projects root. The source's project.json is read to choose the
 * folder name, and same-folder and overlapping paths are settled. The tree is then copied into a
 * uniquely named staging folder beside the destination, stamped, and renamed into place. Each
 * outcome becomes an ordered reply built from ImportState, whose paths are filled in only as the
 * steps reach them, so an early failure answers null for them. import_project_to_studio_folder
 * runs all of it on a blocking task against the default projects root.
 */
#include "projects/project_import.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

#include "core/files.hpp"
#include "projects/commands.hpp"
#include "projects/default_projects_root.hpp"
#include "projects/project_folder_copy.hpp"
#include "core/clock.hpp"
#include "core/log.hpp"
#include "core/record_reader.hpp"
#include "core/unicode.hpp"
#include "core/uuid.hpp"
#include "project_host/files/project_read_cache.hpp"
#include "project_host/files/project_writes.hpp"
#include "runtime/blocking_tasks.hpp"

namespace talmosk::projects {

namespace fs = std::filesystem;

namespace {

// The field order here is the element order the record reader accepts for an array: sourcePath,
// then replaceExisting.
constexpr std::array<core::Field<ImportProjectInput>, 2> kImportProjectFields{{
    core::field<&ImportProjectInput::source_path>("sourcePath", core::Presence::Required),
    core::field<&ImportProjectInput::replace_existing>("replaceExisting", core::Presence::Optional),
}};
constexpr std::string_view kFallbackFolderName = "Imported project";

// What the reply says besides success and error.
struct ImportState {
  std::optional<std::string> source{};
  std::optional<std::string> destination{};
};

// success is derived from error alone: any error text, even an empty one, makes the reply a
// failure.
core::OrderedJson import_reply(const ImportState& state, bool copied, std::optional<std::string> error) {
  core::OrderedJson reply = core::OrderedJson::object();
  reply["success"] = !error.has_value();
  reply["sourcePath"] = core::text_or_null<core::OrderedJson>(state.source);
  reply["destinationPath"] = core::text_or_null<core::OrderedJson>(state.destination);
  reply["copied"] = copied;
  reply["error"] = core::text_or_null<core::OrderedJson>(error);
  return reply;
}

core::OrderedJson import_failure(const ImportState& state, std::string error) {
  return import_reply(state, false, std::move(error));
}

// The source folder's last component ("/books/dune/" gives "dune"), when it
// is valid UTF-8 and names a folder of its own.
std::optional<std::string> last_folder_name(std::string_view source) {
  while (source.size() > 1 && source.back() == '/') source.remove_suffix(1);
  // Trailing slashes were dropped but a lone "/" is kept, which leaves an empty last part and so
  // no name.
  const std::size_t slash = source.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? source : source.substr(slash + 1);
  if (last.empty() || last == "." || last == ".." || !core::is_valid_utf8(last)) return std::nullopt;
  return std::string(last);
}

std::string destination_folder_name(const core::Json& manifest, std::string_view source) {
  // A non-blank manifest name wins as given, untrimmed. Otherwise the source's last folder name is
  // used, else the fixed fallback.
  if (auto name = core::string_at(manifest, "name"); name && !core::is_blank(*name)) return *name;
  return last_folder_name(source).value_or(std::string(kFallbackFolderName));
}

// True when `outer` is `inner` or one of its ancestors, component by component.
bool contains_path(const fs::path& outer, const fs::path& inner) {
  // Compares whole components, and inner may be longer. For example, /a/b contains /a/b/c, but
  // /a/b does not contain /a/bc because "b" and "bc" differ as components.
  auto outer_part = outer.begin();
  auto inner_part = inner.begin();
  for (; outer_part != outer.end(); ++outer_part, ++inner_part) {
    if (inner_part == inner.end() || *outer_part != *inner_part) return false;
  }
  return true;
}

// Sets `updated_at` of the copy's project.json to now, through a temporary
// file and a rename. Failures are logged and otherwise ignored: the copy is
// complete without the stamp.
void stamp_import_time(const fs::path& copy) {
  // A read or parse failure leaves the copy unstamped without a log line; only a failed write is
  // logged.
  auto text = core::read_utf8_file(copy / "project.json");
  if (!text) return;
  auto document = core::parse_json(*text);
  if (!document || !document->is_object()) return;
  (*document)["updated_at"] = core::get_unix_time_ms();
  auto written = project_host::write_project_file_atomic(core::path_text(copy), "project.json",
                                                         core::to_pretty_json(*document) + "\n", false);
  if (!written) {
    core::log_line("project import: could not stamp project.json: " +
                   project_host::display_project_path_error(written.error()));
  }
}

// Renames `from` to `to`, failing when `to` exists (also as a dangling link).
core::Result<void> rename_no_replace(const fs::path& from, const fs::path& to) {
  // RENAME_NOREPLACE makes the existence check and the rename one step, so an entry that appears
  // meanwhile is not overwritten. errno becomes the message.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    return core::fail(std::error_code(errno, std::generic_category()).message());
  }
  return {};
}

void remove_tree_or_log(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
  if (ignored) core::log_line("project import: could not remove " + core::path_text(path) + ": " + ignored.message());
}

// Moves the finished copy to `destination`; an existing destination is set
// aside first and removed only once the copy is in its place.
core::Result<void> swap_into_place(const fs::path& staging, const fs::path& destination, bool replace) {
  const fs::path aside = destination.parent_path() / (".tal-mosk-replaced-" + core::new_uuid_v4());
  if (replace) {
    if (auto moved = rename_no_replace(destination, aside); !moved) {
      return core::fail("Could not replace existing project folder: " + moved.error());
    }
  }
  if (auto placed = rename_no_replace(staging, destination); !placed) {
    // The old folder is moved back before failing; the result of that restore is discarded.
    if (replace) (void)rename_no_replace(aside, destination);
    return core::fail("Could not move the imported project into place: " + placed.error());
  }
  // The old project is removed only after the new one is in place. A failure to remove it is
  // logged, not returned, because the import has already succeeded.
  if (replace) remove_tree_or_log(aside);
  return {};
}

struct SourceProject {
  fs::path folder;
  core::Json manifest;
};

// Steps that only read the source: it must be a folder holding a readable,
// parseable project.json.
core::Result<SourceProject> read_source_project(const std::string& source_text) {
  // is_directory and is_regular_file follow links, so a linked source folder or a linked
  // project.json is accepted.
  const fs::path source(source_text);
  std::error_code error;
  if (!fs::is_directory(source, error)) return core::fail("Source folder not found: " + source_text);
  if (!fs::is_regular_file(source / "project.json", error)) {
    return core::fail("Selected folder is not a Studio project (missing project.json).");
  }
  auto text = core::read_utf8_file(source / "project.json");
  if (!text) return core::fail(text.error());
  auto manifest = project_host::parse_project_json_text("project.json", *text);
  if (!manifest) return core::fail(manifest.error());
  return SourceProject{source, std::move(*manifest)};
}

// Refuses a source that holds the destination or lies inside it: replacing
// would remove the source, copying would descend into its own output.
std::optional<std::string> overlap_refusal(const fs::path& source, const fs::path& destination,
                                           const std::string& destination_text) {
  std::error_code error;
  // The source must resolve fully, while the destination may not exist yet, hence
  // weakly_canonical. Both checks compare resolved paths, so links and ".." do not hide an
  // overlap.
  const fs::path real_source = fs::canonical(source, error);
  if (error) return error.message();
  const fs::path real_destination = fs::weakly_canonical(destination, error);
  if (error) return error.message();
  // For example, source /books with destination /books/dune is refused here. Source
  // /studio/dune/old with destination /studio/dune is refused by the next check.
  if (contains_path(real_source, real_destination)) {
    return "Source folder contains the destination folder: " + destination_text;
  }
  if (contains_path(real_destination, real_source)) {
    return "Source folder lies inside the destination folder: " + destination_text;
  }
  return std::nullopt;
}

bool is_same_folder(const fs::path& source, const fs::path& destination) {
  std::error_code error;
  const fs::path real_source = fs::canonical(source, error);
  // Any resolution failure, including a destination that does not exist, counts as not the same
  // folder.
  if (error) return false;
  const fs::path real_destination = fs::canonical(destination, error);
  return !error && real_source == real_destination;
}

core::OrderedJson copy_and_place(const SourceProject& project, const fs::path& destination, bool replace,
                                 const ImportState& state) {
  // Staging sits in the destination's parent, so the final rename moves an entry within one
  // folder.
  const fs::path staging = destination.parent_path() / (".tal-mosk-import-" + core::new_uuid_v4());
  if (auto copied = copy_project_folder(project.folder, staging); !copied) {
    remove_tree_or_log(staging);
    return import_failure(state, "Could not copy project files: " + copied.error());
  }
  stamp_import_time(staging);
  if (auto placed = swap_into_place(staging, destination, replace); !placed) {
    // After a failed swap, staging still holds the copy because the rename did not happen, so it
    // is removed.
    remove_tree_or_log(staging);
    return import_failure(state, placed.error());
  }
  return import_reply(state, true, std::nullopt);
}

}  // namespace

core::Result<ImportProjectInput> read_import_project_to_studio_folder_input(const core::Json& input) {
  return core::read_record<ImportProjectInput>(input, "ImportProjectToStudioFolderInput", kImportProjectFields);
}

core::OrderedJson import_project_into(const ImportProjectInput& input, const fs::path& projects_root) {
  ImportState state;
  const std::string_view trimmed = core::trim_white_space(input.source_path);
  // A path that is blank after trimming fails before any disk access, with both paths null in the
  // reply.
  if (trimmed.empty()) return import_failure(state, "Source project path is required.");
  state.source = std::string(trimmed);

  auto project = read_source_project(*state.source);
  if (!project) return import_failure(state, project.error());
  const std::string name = destination_folder_name(project->manifest, *state.source);
  // The name becomes a path component, so core::is_plain_folder_name checks it before it is joined
  // to projects_root.
  if (!core::is_plain_folder_name(name)) {
    return import_failure(state, "The project name \"" + name + "\" cannot be used as a folder name.");
  }
  std::error_code error;
  fs::create_directories(projects_root, error);
  if (error) return import_failure(state, error.message());

  const fs::path destination = projects_root / name;
  state.destination = core::path_text(destination);
  // Importing a project that already is the destination succeeds with copied false, and nothing is
  // written.
  if (is_same_folder(project->folder, destination)) return import_reply(state, false, std::nullopt);
  if (auto refusal = overlap_refusal(project->folder, destination, *state.destination)) {
    return import_failure(state, *refusal);
  }
  // symlink_status counts a dangling link at the destination as existing, which matches the
  // no-replace rename.
  const bool exists = fs::symlink_status(destination, error).type() != fs::file_type::not_found;
  if (exists && !input.replace_existing) {
    return import_failure(state, "A project named \"" + name + "\" already exists in your Tal Mosk Studio folder.");
  }
  // exists doubles as the replace flag: a destination is set aside only when there is one and
  // replace_existing allowed it.
  return copy_and_place(*project, destination, exists, state);
}

core::OrderedJson import_project_to_studio_folder(const ImportProjectInput& input) {
  auto answer = runtime::run_blocking_task(
      [input]() -> core::Result<core::OrderedJson> { return import_project_into(input, default_projects_root()); });
  // A failure of the blocking task itself is answered with both paths null.
  if (!answer) return import_failure(ImportState{}, answer.error());
  return std::move(*answer);
}

}  // namespace talmosk::projects
