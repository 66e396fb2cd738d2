/*
 * Gathers the read-only context a chat turn sends: a metadata index of a fixed list of project
 * files, a chapter store summary, and database rows. regular_file_facts calls stat, so sizes and
 * times come from metadata. The only file contents read are the chapter catalogue or
 * chapters/index.json. chapters_summary picks the format by which file exists: chapters/index.json
 * gives "v2", chapters.json gives "v1", and neither gives "none". The two public index readers
 * differ only in whether chapter ids are listed. Database reads that fail yield empty lists, so no
 * reader returns an error.
 */
#include "chat/turn_context.hpp"

#include <sys/stat.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <utility>

#include "db/queue_jobs.hpp"
#include "db/review_issues.hpp"
#include "db/run_traces.hpp"
#include "db/world_extraction_proposals.hpp"
#include "project_host/chapters/chapter_list_snapshot.hpp"
#include "project_host/files/project_read_cache.hpp"

namespace talmosk::chat {
namespace {

namespace fs = std::filesystem;
using core::Json;

// Only these names at the project root are looked at. A missing or non-regular file is left out
// rather than listed as absent, so every entry has "present" true.
constexpr std::array<std::string_view, 10> kContextFiles = {
    "project.json", "style-bible.json", "world-bible.json", "decision-ledger.json", "outline.json",
    "characters.json", "terms.json", "summaries.json", "settings.json", "revision-memory.md"};
// Caps the proposal and queue job lists and is the limit passed to the run trace query. Review
// issues are not capped.
constexpr std::size_t kContextRowCap = 50;

// Size and modification time of a regular file (links followed); nothing
// for anything else or when the metadata cannot be read.
struct FileFacts {
  std::uintmax_t size = 0;
  Json mtime_ms;
};

std::optional<FileFacts> regular_file_facts(const fs::path& path) {
  struct stat facts {};
  // stat follows symbolic links, so a link to a regular file counts as that file.
  if (::stat(path.c_str(), &facts) != 0 || !S_ISREG(facts.st_mode)) return std::nullopt;
  FileFacts read{static_cast<std::uintmax_t>(facts.st_size), Json(nullptr)};
  // A negative seconds value (before 1970) leaves mtime null. For example, tv_sec 1 and tv_nsec
  // 250000000 give 1250 ms.
  if (facts.st_mtim.tv_sec >= 0) {
    read.mtime_ms = static_cast<std::uint64_t>(facts.st_mtim.tv_sec) * 1000u +
                    static_cast<std::uint64_t>(facts.st_mtim.tv_nsec) / 1000000u;
  }
  return read;
}

// A chat turn's summary of the split store: the number of chapters in the
// shared catalogue, which the turn's read scope uses too; no index is parsed
// or copied.
std::optional<Json> split_store_count(std::string_view project_path) {
  auto catalog = project_host::load_split_chapter_catalog_shared(project_path);
  // A catalogue that fails to load or is not an array gives nothing, and the caller falls back to
  // reading the index itself.
  if (!catalog || !(*catalog)->is_array()) return std::nullopt;
  return Json{{"format", "v2"}, {"count", (*catalog)->size()}};
}

Json chapters_summary(std::string_view project_path, bool with_ids) {
  const fs::path root(project_path);
  // "v2" requires chapters/index.json to be a regular file. Without ids, the shared catalogue's
  // count is tried first.
  if (regular_file_facts(root / "chapters" / "index.json")) {
    if (!with_ids) {
      if (auto summary = split_store_count(project_path)) return std::move(*summary);
    }
    auto index = project_host::read_project_json_file(project_path, "chapters/index.json");
    // An unreadable or non-array index falls through to the chapters.json check, so a broken split
    // store can read as "v1" or "none".
    if (index && index->is_array()) {
      const std::vector<std::string> ids = collect_chapter_index_ids(*index);
      // The count is the number of elements with a string id, which can be less than the array's
      // length.
      return Json{{"format", "v2"}, {"count", ids.size()}, {"chapterIds", ids}};
    }
  }
  if (auto facts = regular_file_facts(root / "chapters.json")) {
    return Json{{"format", "v1"}, {"byteLen", facts->size}};
  }
  return Json{{"format", "none"}, {"count", 0}};
}

// A failed read gives an empty array and its error is dropped. The cap counts kept rows, and by
// default there is no cap.
Json rows_or_empty(core::Result<std::vector<Json>> rows, std::size_t cap = SIZE_MAX) {
  Json list = Json::array();
  if (!rows) return list;
  for (Json& row : *rows) {
    if (list.size() >= cap) break;
    list.push_back(std::move(row));
  }
  return list;
}

}  // namespace

namespace {

Json project_file_index(std::string_view project_path, bool with_ids) {
  const fs::path root(project_path);
  Json entries = Json::array();
  for (const std::string_view name : kContextFiles) {
    auto facts = regular_file_facts(root / name);
    if (!facts) continue;
    entries.push_back(
        Json{{"path", std::string(name)}, {"present", true}, {"byteLen", facts->size}, {"mtimeMs", facts->mtime_ms}});
  }
  return Json{{"projectPath", std::string(project_path)},
              {"fileIndex", {{"entries", std::move(entries)}, {"chapters", chapters_summary(project_path, with_ids)}}}};
}

}  // namespace

Json read_chat_project_files(std::string_view project_path) { return project_file_index(project_path, true); }

Json read_chat_turn_files(std::string_view project_path) { return project_file_index(project_path, false); }

Json collect_chat_operational_context(db::AppDb& db, std::string_view project_id) {
  Json context = Json::object();
  // Every open issue, blocked ones first: the assistant must see what blocks.
  context["reviewIssues"] = rows_or_empty(db::list_open_review_issues(db, project_id));
  // The cap is applied in the query itself, passed as a signed 64-bit limit.
  context["runTraces"] = rows_or_empty(db::query_run_traces(db, project_id, static_cast<std::int64_t>(kContextRowCap)));
  context["worldExtractionProposals"] =
      rows_or_empty(db::list_world_extraction_proposal_rows(db, project_id, "pending"), kContextRowCap);
  context["queueJobs"] = rows_or_empty(db::query_queue_jobs(db, project_id), kContextRowCap);
  return context;
}

std::vector<std::string> collect_chapter_index_ids(const Json& elements) {
  std::vector<std::string> ids;
  if (!elements.is_array()) return ids;
  for (const Json& element : elements) {
    // Elements that are not objects with a string "id" are skipped.
    if (auto id = core::string_at(element, "id")) ids.push_back(std::move(*id));
  }
  return ids;
}

}  // namespace talmosk::chat
