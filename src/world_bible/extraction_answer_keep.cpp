/*
 * Keeps world extraction answers on disk per chapter, so a repeated prompt can reuse an earlier
 * answer. Each chapter has one JSON file in the keep folder, named by the hash of its chapter id
 * and holding that chapterId and an answers object. Answers are keyed by a hash of the prompt
 * preview without its runId. find reads the file from disk, keep rewrites it through
 * update_project_json_file, and drop deletes it.
 */
#include "world_bible/extraction_answer_keep.hpp"

#include <filesystem>
#include <string>
#include <system_error>

#include "core/hash.hpp"
#include "core/unicode.hpp"
#include "project_host/files/project_batch_journal.hpp"
#include "project_host/files/project_json_files.hpp"
#include "project_host/files/project_read_cache.hpp"
#include "project_host/guard/path_guard.hpp"

namespace talmosk::world_bible {
namespace {

using core::Json;

// The chapter id names the file only through its hash: an id is outside
// input and never becomes a path of its own.
std::string kept_file(std::string_view chapter_id) {
  return std::string(project_host::kWorldExtractionKeepFolder) + "/" + core::sha256_hex(chapter_id) + ".json";
}

// The preview without its run id, which every run draws afresh: what was
// asked, not which run asked it.
std::string prompt_key(Json prompt) {
  if (prompt.is_object()) prompt.erase("runId");
  return core::sha256_hex(core::to_compact_json(prompt));
}

struct Chapter {
  std::string project_path;
  std::string chapter_id;
};

std::optional<Chapter> chapter_of(const Json& pass_input) {
  const auto project_path = core::string_at(pass_input, "projectPath");
  const auto chapter_id = core::string_at(pass_input, "chapterId");
  // A blank project path is refused, but only an empty chapter id is: a whitespace-only id is
  // accepted, since it only feeds a hash.
  if (!project_path || core::is_blank(*project_path) || !chapter_id || chapter_id->empty()) return std::nullopt;
  return Chapter{*project_path, *chapter_id};
}

}  // namespace

std::optional<Json> find_kept_extraction_answer(const Json& pass_input, const Json& prompt) {
  const auto chapter = chapter_of(pass_input);
  if (!chapter) return std::nullopt;
  auto kept = project_host::read_project_json_file_from_disk(chapter->project_path, kept_file(chapter->chapter_id));
  // A file whose stored chapterId differs from the requested one is treated as no answer; any read
  // failure is a miss, not an error.
  if (!kept || core::string_at(*kept, "chapterId") != chapter->chapter_id) return std::nullopt;
  const Json* answers = core::find_key(*kept, "answers");
  const Json* answer = answers != nullptr ? core::find_key(*answers, prompt_key(prompt)) : nullptr;
  if (answer == nullptr) return std::nullopt;
  return *answer;
}

core::Result<void> keep_extraction_answer(const Json& pass_input, const Json& prompt, const Json& answer) {
  const auto chapter = chapter_of(pass_input);
  if (!chapter) return core::fail("World extraction answer has no chapter to be kept for.");
  auto kept = project_host::update_project_json_file(
      chapter->project_path, kept_file(chapter->chapter_id), [&](Json current) -> core::Result<std::optional<Json>> {
        // A non-object file or one of another chapter is replaced whole, dropping its answers; an
        // answer for the same prompt key is overwritten.
        if (!current.is_object() || core::string_at(current, "chapterId") != chapter->chapter_id) {
          current = Json{{"chapterId", chapter->chapter_id}, {"answers", Json::object()}};
        }
        if (!current["answers"].is_object()) current["answers"] = Json::object();
        current["answers"][prompt_key(prompt)] = answer;
        return std::optional<Json>(std::move(current));
      });
  if (!kept) return core::fail(kept.error());
  return {};
}

void drop_kept_extraction_answers(std::string_view project_path, std::string_view chapter_id) {
  auto path = project_host::resolve_project_path(project_path, kept_file(chapter_id));
  if (!path) return;
  // Removal errors, including a missing file, are ignored, and a path that does not resolve
  // deletes nothing.
  std::error_code ignored;
  std::filesystem::remove(*path, ignored);
}

}  // namespace talmosk::world_bible
