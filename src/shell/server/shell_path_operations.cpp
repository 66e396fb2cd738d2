// The path area: the known folders and lexical path arithmetic. Nothing here
// touches the file system except resolving a relative path against the
// working folder.
#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/json.hpp"
#include "platform/known_folders.hpp"
#include "shell/server/shell_operation_areas.hpp"

namespace talmosk::shell {
namespace {

namespace fs = std::filesystem;

using FolderResolver = std::optional<fs::path> (*)();

// The studio's own folder under the local app data folder; unknown whenever that base is unknown.
std::optional<fs::path> studio_data_dir() {
  auto base = platform::local_app_data_dir();
  if (!base) return std::nullopt;
  return *base / "TalMoskStudio";
}

std::optional<fs::path> temp_dir() {
  std::error_code error;
  // The error_code overload reports failure instead of throwing, and a failure becomes "not
  // known".
  fs::path path = fs::temp_directory_path(error);
  if (error) return std::nullopt;
  return path;
}

// The page names folders by these numbers; only the folders this system
// knows are answered.
struct KnownFolder {
  // The number the page sends in "directory"; name appears only in error texts.
  std::int64_t code;
  std::string_view name;
  FolderResolver resolve;
};

// Codes 4 and 5 resolve to the same folder, as do 14 and 15; a code not listed fails with "The
// folder <code> is not known on this system."
constexpr std::array<KnownFolder, 7> kKnownFolders{{
    {4, "Data", platform::local_app_data_dir},
    {5, "LocalData", platform::local_app_data_dir},
    {6, "Document", platform::documents_dir},
    {12, "Temp", temp_dir},
    {14, "AppData", studio_data_dir},
    {15, "AppLocalData", studio_data_dir},
    {21, "Home", platform::home_dir},
}};

// For example, ("join", "paths", "a list of strings") gives "invalid args `paths` for command
// `plugin:path|join`: expected a list of strings".
std::string argument_error(std::string_view operation, std::string_view key, std::string_view expected) {
  return "invalid args `" + std::string(key) + "` for command `plugin:path|" + std::string(operation) +
         "`: expected " + std::string(expected);
}

core::Result<std::string> path_argument(std::string_view operation, const core::Json& args, std::string_view key) {
  // Fails when string_at yields no string for the key.
  auto value = core::string_at(args, key);
  if (!value) return core::fail(argument_error(operation, key, "a string"));
  return *value;
}

core::Result<fs::path> joined_paths(std::string_view operation, const core::Json& args) {
  const core::Json* paths = core::find_key(args, "paths");
  if (!paths || !paths->is_array()) return core::fail(argument_error(operation, "paths", "a list of strings"));
  fs::path joined;
  // One non-string element fails the whole list. Parts are appended with std::filesystem's /=, so
  // an absolute part replaces everything before it.
  for (const core::Json& part : *paths) {
    if (!part.is_string()) return core::fail(argument_error(operation, "paths", "a list of strings"));
    joined /= part.get<std::string>();
  }
  return joined;
}

core::Result<core::Json> resolve_directory(const core::Json& args) {
  const auto code = core::i64_at(args, "directory");
  if (!code) return core::fail(argument_error("resolve_directory", "directory", "a folder number"));
  for (const KnownFolder& folder : kKnownFolders) {
    // The first row with the matching code decides, and its resolver runs only then.
    if (folder.code != *code) continue;
    auto base = folder.resolve();
    if (!base) return core::fail("The " + std::string(folder.name) + " folder is not known on this system.");
    const auto relative = core::string_at(args, "path");
    // For example, code 14 with path "a/../b" answers <local app data>/TalMoskStudio/b; a missing
    // or empty path answers the base as resolved, without normalising.
    return (relative && !relative->empty() ? (*base / *relative).lexically_normal() : *base).string();
  }
  return core::fail("The folder " + std::to_string(*code) + " is not known on this system.");
}

core::Result<core::Json> join(const core::Json& args) {
  auto joined = joined_paths("join", args);
  if (!joined) return core::fail(joined.error());
  // For example, ["a", "b/../c"] answers "a/c".
  return core::Json(joined->lexically_normal().string());
}

core::Result<core::Json> resolve(const core::Json& args) {
  auto joined = joined_paths("resolve", args);
  if (!joined) return core::fail(joined.error());
  std::error_code error;
  // The one step here that reads the file system: a relative path is completed with the current
  // working folder, so ["x"] with working folder /work gives "/work/x".
  const fs::path absolute = fs::absolute(*joined, error);
  if (error) return core::fail("Cannot resolve " + joined->string() + ": " + error.message());
  return core::Json(absolute.lexically_normal().string());
}

core::Result<core::Json> is_absolute(const core::Json& args) {
  auto text = path_argument("is_absolute", args, "path");
  if (!text) return core::fail(text.error());
  return core::Json(fs::path(*text).is_absolute());
}

core::Result<core::Json> normalize(const core::Json& args) {
  auto text = path_argument("normalize", args, "path");
  if (!text) return core::fail(text.error());
  // An empty path answers ".", since normalising an empty path gives an empty one; "a/./b/../c"
  // answers "a/c".
  return core::Json(text->empty() ? std::string(".") : fs::path(*text).lexically_normal().string());
}

core::Result<core::Json> dirname(const core::Json& args) {
  auto text = path_argument("dirname", args, "path");
  if (!text) return core::fail(text.error());
  const fs::path path(*text);
  // A bare name such as "notes.md" has no parent and fails, while "docs/notes.md" answers "docs".
  if (!path.has_parent_path()) return core::fail("The path " + *text + " has no parent folder.");
  return core::Json(path.parent_path().string());
}

core::Result<core::Json> extname(const core::Json& args) {
  auto text = path_argument("extname", args, "path");
  if (!text) return core::fail(text.error());
  const fs::path path(*text);
  if (!path.has_extension()) return core::fail("The path " + *text + " has no extension.");
  // extension() keeps the leading dot, which substr(1) drops: "a.tar.gz" answers "gz", while
  // "README" fails.
  return core::Json(path.extension().string().substr(1));
}

// The last component, without the suffix `ext` when it ends with it (and is
// more than it).
core::Result<core::Json> basename(const core::Json& args) {
  auto text = path_argument("basename", args, "path");
  if (!text) return core::fail(text.error());
  std::string name = fs::path(*text).filename().string();
  // For example, "dir/report.txt" with ext ".txt" answers "report"; with ext ".md" the name is
  // answered whole.
  if (const auto suffix = core::string_at(args, "ext"); suffix && name.ends_with(*suffix) && name != *suffix) {
    name.resize(name.size() - suffix->size());
  }
  return core::Json(name);
}

struct PathOperation {
  std::string_view name;
  core::Result<core::Json> (*run)(const core::Json& args);
};

constexpr std::array<PathOperation, 8> kPathOperations{{
    {"resolve_directory", resolve_directory},
    {"resolve", resolve},
    {"join", join},
    {"normalize", normalize},
    {"dirname", dirname},
    {"extname", extname},
    {"basename", basename},
    {"is_absolute", is_absolute},
}};

}  // namespace

OperationAnswer path_operation(std::string_view operation, const core::Json& args) {
  for (const PathOperation& row : kPathOperations) {
    // An operation not listed answers nullopt, so the caller rejects it as not found.
    if (row.name == operation) return row.run(args);
  }
  return std::nullopt;
}

}  // namespace talmosk::shell
