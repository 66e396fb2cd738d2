#include "projects/workspace_load.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "core/unicode.hpp"
#include "db/project_manifest.hpp"
#include "platform/settings_secrets.hpp"
#include "project_host/chapters/chapter_store.hpp"
#include "project_host/files/project_batch_journal.hpp"
#include "project_host/files/project_read_cache.hpp"
#include "runtime/blocking_tasks.hpp"

namespace talmosk::projects {
namespace {

using core::Json;

// The reply member and the document that fills it, in reading order.
struct WorkspaceDocument {
  std::string_view member;
  std::string_view file;
};

constexpr std::array<WorkspaceDocument, 4> kListDocuments{{
    {"characters", "characters.json"},
    {"terms", "terms.json"},
    {"models", "models.json"},
    {"summaries", "summaries.json"},
}};

constexpr std::array<WorkspaceDocument, 3> kBibleDocuments{{
    {"styleBible", "style-bible.json"},
    {"worldBible", "world-bible.json"},
    {"outline", "outline.json"},
}};

// Reads each document into its member; the first error ends the load.
core::Result<void> read_documents(std::string_view project_path, std::span<const WorkspaceDocument> documents,
                                  Json& reply) {
  for (const WorkspaceDocument& document : documents) {
    auto value = project_host::read_project_json_file(project_path, document.file);
    if (!value) return core::fail(value.error());
    reply[std::string(document.member)] = std::move(*value);
  }
  return {};
}

}  // namespace

core::Result<Json> read_project_workspace(std::string_view project_path, std::optional<std::size_t> first_chapters) {
  if (core::is_blank(project_path)) return core::fail("projectPath is required.");
  if (!db::has_project_manifest(project_path)) return Json{{"success", false}, {"error", "project.json not found"}};
  // A save that a killed process cut short is completed (or undone) and its
  // orphaned staging files are swept before anything is read. A recovery
  // that cannot run (a journal folder leading out of the project) leaves the
  // files as they are; the reads below still pass the guard.
  // A first look leaves the sweep of every folder to the whole load that follows it.
  const auto sweep = first_chapters ? project_host::StagingSweep::AfterRecovery : project_host::StagingSweep::Always;
  if (auto recovered = project_host::recover_interrupted_writes(project_path, sweep);
      recovered && recovered->batches_completed + recovered->batches_discarded > 0) {
    project_host::invalidate_project_read_cache(project_path);
  }

  auto settings = project_host::read_project_json_file(project_path, "settings.json");
  if (!settings) return core::fail(settings.error());
  auto project = project_host::read_project_json_file(project_path, "project.json");
  if (!project) return core::fail(project.error());
  Json reply = Json::object();
  reply["success"] = true;
  if (first_chapters) {
    auto head = project_host::load_chapters_catalog_head(project_path, *first_chapters);
    if (!head) return core::fail(head.error());
    reply["chapters"] = std::move(head->rows);
    reply["chapterCount"] = head->total;
  } else {
    auto chapters = project_host::load_chapters_catalog(project_path);
    if (!chapters) return core::fail(chapters.error());
    reply["chapters"] = std::move(*chapters);
  }
  reply["project"] = std::move(*project);
  reply["chapterStructure"] = project_host::load_chapter_structure(project_path);
  reply["chaptersHydration"] = project_host::has_split_chapter_store(project_path) ? "catalog" : "full";
  if (auto read = read_documents(project_path, kListDocuments, reply); !read) return core::fail(read.error());
  reply["settings"] = platform::strip_settings_secrets(std::move(*settings));
  if (auto read = read_documents(project_path, kBibleDocuments, reply); !read) return core::fail(read.error());
  return reply;
}

core::Result<Json> load_project_workspace(std::string_view project_path, std::optional<std::uint32_t> first_chapters) {
  std::optional<std::size_t> first;
  if (first_chapters) first = *first_chapters;
  return runtime::run_blocking_command_task(
      [path = std::string(project_path), first] { return read_project_workspace(path, first); });
}

}  // namespace talmosk::projects
