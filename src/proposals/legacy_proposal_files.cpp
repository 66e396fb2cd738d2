/*
 * Turns the project's legacy proposal files into pending-proposal records and writes nothing.
 * read_legacy_proposal_files lists the `.json` files under each folder of kLegacyProposalFolders,
 * sorts their relative paths and reads each through read_one. read_one parses the file, decides
 * its kind, and either builds the record or records a problem. One set of taken ids runs through
 * all files in sorted order, so which file keeps a shared id depends only on the paths. A folder
 * the path guard refuses becomes an entry with its problem, not an error.
 */
#include "proposals/legacy_proposal_files.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <system_error>

#include "core/derived_ids.hpp"
#include "core/clock.hpp"
#include "core/files.hpp"
#include "core/unicode.hpp"
#include "db/pending_proposals.hpp"
#include "project_host/files/project_read_cache.hpp"
#include "project_host/guard/path_guard.hpp"

namespace talmosk::proposals {
namespace {

namespace fs = std::filesystem;
using core::Json;

// A summary longer than this is cut; it is one line in a list.
constexpr std::size_t kSummaryCodePoints = 160;

// Keys copied from the file to the record as they are, when they are strings.
constexpr std::string_view kCopiedTexts[] = {"chapterId", "threadId", "pipelineSource", "dismissedAt", "promotedAt"};

// The relative paths of the `.json` files under one legacy folder, or the
// guard's refusal of the folder itself (a link that leads out of the project).
core::Result<void> list_folder(const std::string& project_path, std::string_view folder,
                               std::vector<std::string>& relative_paths, std::vector<LegacyProposalFile>& refused) {
  // A refusal is kept as a problem entry and listing goes on; a missing folder or a plain file
  // adds nothing.
  auto root = project_host::resolve_project_path_or_text(project_path, folder);
  if (!root) {
    refused.push_back({std::string(folder), std::nullopt, root.error()});
    return {};
  }
  if (!core::is_directory_path(*root)) return {};
  std::error_code error;
  fs::recursive_directory_iterator entries(*root, error);
  // Any iteration error ends the loop and fails the whole read.
  for (; !error && entries != fs::recursive_directory_iterator(); entries.increment(error)) {
    const fs::directory_entry& entry = *entries;
    // Symbolic links are skipped, and the extension test is exact, so "a.JSON" is left out.
    if (entry.is_symlink(error) || !entry.is_regular_file(error) || entry.path().extension() != ".json") continue;
    // generic_string gives forward slashes, so a file `sub/a.json` under folder F becomes
    // "F/sub/a.json".
    relative_paths.push_back(std::string(folder) + "/" + entry.path().lexically_relative(*root).generic_string());
  }
  if (error) return core::fail("Cannot list " + std::string(folder) + ": " + error.message());
  return {};
}

std::optional<std::string> proposal_kind(const Json& file) {
  // A `kind` that is present but unknown refuses the file, with no fall-back to the chapter test
  // below.
  if (auto kind = core::string_at(file, "kind")) {
    if (db::is_pending_proposal_kind(*kind)) return kind;
    return std::nullopt;
  }
  // Without `kind`, a string chapterId together with a string suggestedText marks a chapter
  // proposal.
  if (core::string_at(file, "chapterId") && core::string_at(file, "suggestedText")) return "chapter";
  return std::nullopt;
}

std::string file_change_time(const std::string& project_path, const std::string& relative_path) {
  std::error_code error;
  const auto changed = fs::last_write_time(fs::path(project_path) / relative_path, error);
  // An unreadable change time falls back to the current time.
  if (error) return core::get_unix_time_ms();
  return core::unix_time_ms_text(
      std::chrono::time_point_cast<core::SystemTime::duration>(std::chrono::file_clock::to_sys(changed)));
}

std::string summary_of(const Json& file) {
  // A stored summary is taken as it is, neither trimmed nor cut.
  if (auto summary = core::string_at(file, "summary")) return *summary;
  const auto rationale = core::string_at(file, "rationale").value_or("");
  // With no newline, find answers npos and substr keeps the whole rationale, which is then trimmed
  // and cut to 160 code points.
  const std::string_view first_line = std::string_view(rationale).substr(0, rationale.find('\n'));
  return std::string(core::prefix_code_points(core::trim_white_space(first_line), kSummaryCodePoints));
}

// The file's own id when it is usable and still free, else the derived one.
std::string record_id(const Json& file, const std::string& project_id, const std::string& relative_path,
                      std::set<std::string>& taken) {
  auto own = core::string_at(file, "id");
  // An id already taken by an earlier path, or not in proposal-id form, is replaced by one derived
  // from the project id and relative path, so the same file gets the same derived id on each read.
  std::string id = own && core::is_proposal_id_form(*own) && !taken.contains(*own)
                       ? *own
                       : core::id_from_seed("legacy-proposal\n" + project_id + "\n" + relative_path);
  taken.insert(id);
  return id;
}

Json build_record(const Json& file, const std::string& kind, std::string id, const std::string& project_id,
                  const std::string& relative_path, const std::string& project_path) {
  Json record = {{"id", std::move(id)},       {"projectId", project_id},  {"kind", kind},
                 {"tier", kind == "chapter" ? 2 : 1},
                 {"summary", summary_of(file)}, {"payload", file},        {"legacyRelativePath", relative_path}};
  const auto status = core::string_at(file, "status");
  // A missing or invalid status becomes pending_human_promote.
  record["status"] = status && db::validate_pending_proposal_status(*status) ? *status
                                                                              : std::string(db::kPendingHumanPromote);
  for (const std::string_view key : kCopiedTexts) {
    if (auto text = core::string_at(file, key)) record[std::string(key)] = std::move(*text);
  }
  auto created = core::string_at(file, "createdAt");
  if (!created || created->empty()) created = file_change_time(project_path, relative_path);
  auto updated = core::string_at(file, "updatedAt");
  // updatedAt is set before `created` is moved out; a missing or empty updatedAt takes the
  // creation time.
  record["updatedAt"] = updated && !updated->empty() ? *updated : *created;
  record["createdAt"] = std::move(*created);
  return record;
}

LegacyProposalFile read_one(const std::string& project_path, const std::string& project_id,
                            const std::string& relative_path, std::set<std::string>& taken_ids) {
  LegacyProposalFile file{relative_path, std::nullopt, ""};
  auto text = project_host::resolve_project_path_text(project_path, relative_path);
  if (!text) {
    file.problem = project_host::display_project_path_error(text.error());
    return file;
  }
  auto parsed = project_host::parse_project_json_text(relative_path, *text);
  if (!parsed) {
    file.problem = parsed.error();
    return file;
  }
  // A top-level array or scalar is refused.
  if (!parsed->is_object()) {
    file.problem = "A legacy proposal file must hold a JSON object.";
    return file;
  }
  const auto kind = proposal_kind(*parsed);
  if (!kind) {
    file.problem = "Not a style, world, metadata or chapter proposal.";
    return file;
  }
  file.record = build_record(*parsed, *kind, record_id(*parsed, project_id, relative_path, taken_ids), project_id,
                             relative_path, project_path);
  return file;
}

}  // namespace

core::Result<std::vector<LegacyProposalFile>> read_legacy_proposal_files(const std::string& project_path,
                                                                         const std::string& project_id) {
  std::vector<std::string> relative_paths;
  std::vector<LegacyProposalFile> files;
  for (const std::string_view folder : kLegacyProposalFolders) {
    if (auto listed = list_folder(project_path, folder, relative_paths, files); !listed) return core::fail(listed.error());
  }
  // Sorting fixes the order of id claims and of the answer; folder refusals stay ahead of all
  // files.
  std::sort(relative_paths.begin(), relative_paths.end());
  std::set<std::string> taken_ids;
  for (const std::string& relative_path : relative_paths) {
    files.push_back(read_one(project_path, project_id, relative_path, taken_ids));
  }
  return files;
}

}  // namespace talmosk::proposals
