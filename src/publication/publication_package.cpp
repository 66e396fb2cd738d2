/*
 * Builds the package that the admin import consumes. select_publication_chapters reads the chapter
 * rows from the request's studioChapters, or loads them from the chapter store when that key is
 * absent, and narrows them by chapterIds. build_publication_package then drops chapters with no
 * translation and marks each remaining chapter with its open review issues and its mapped admin
 * chapter id. It also collects warning and blocking messages and wraps the chapters, the project
 * facts from project.json and the publishing options into one answer. The answer carries a
 * hash-derived id, a validation verdict and meta counts.
 */
#include "publication/publication_package.hpp"

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <set>
#include <utility>

#include "core/clock.hpp"
#include "core/files.hpp"
#include "core/hash.hpp"
#include "core/unicode.hpp"
#include "project_host/chapters/chapter_store.hpp"
#include "project_host/guard/path_guard.hpp"
#include "publication/markup_text.hpp"

namespace talmosk::publication {
namespace {

// A cover of exactly 2 MiB is rejected, because the check in cover_is_usable is >=.
constexpr std::int64_t kMaxCoverBytes = 2 * 1024 * 1024;

// Open review issues of one chapter, by severity.
struct ChapterReviewCounts {
  std::size_t blocked = 0;
  std::size_t warnings = 0;
};

// An issue with no lifecycle counts as open. Issues with no chapterId, or with a severity other
// than blocked or warning, add nothing.
std::map<std::string, ChapterReviewCounts> count_open_review_issues(const core::Json& request) {
  std::map<std::string, ChapterReviewCounts> counts;
  const core::Json* issues = core::find_key(request, "reviewIssues");
  if (!issues || !issues->is_array()) return counts;
  for (const core::Json& issue : *issues) {
    // Issues the user accepted or ignored no longer hold the chapter back.
    const std::string lifecycle = core::string_at(issue, "lifecycle").value_or("open");
    auto chapter_id = core::string_at(issue, "chapterId");
    if (lifecycle != "open" || !chapter_id) continue;
    const std::string severity = core::string_at(issue, "severity").value_or("");
    if (severity == "blocked") ++counts[*chapter_id].blocked;
    if (severity == "warning") ++counts[*chapter_id].warnings;
  }
  return counts;
}

// studioChapterId -> adminChapterId of the request's mappings that are not stale.
std::map<std::string, std::string> mapped_admin_ids(const core::Json& request) {
  std::map<std::string, std::string> mapped;
  const core::Json* mappings = core::find_key(request, "adminChapterMappings");
  if (!mappings || !mappings->is_array()) return mapped;
  for (const core::Json& mapping : *mappings) {
    if (core::bool_at(mapping, "stale") == true) continue;
    const std::string studio = core::trimmed_string_at(mapping, "studioChapterId");
    const std::string admin = core::trimmed_string_at(mapping, "adminChapterId");
    // Only an explicit stale true drops a mapping. A later mapping for the same studio chapter
    // overwrites an earlier one.
    if (!studio.empty() && !admin.empty()) mapped[studio] = admin;
  }
  return mapped;
}

std::size_t word_count(std::string_view text) { return core::split_white_space(text).size(); }

// Whether the project's cover is a JPEG or PNG file under 2 MB inside the project folder.
bool cover_is_usable(const std::string& project_path, const std::string& cover_path) {
  auto resolved = project_host::resolve_project_path(project_path, core::trim_white_space(cover_path));
  if (!resolved) return false;
  struct stat info{};
  // stat rejects folders, special files and files that are too large before any byte is read.
  if (::stat(resolved->c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size >= kMaxCoverBytes) return false;
  std::ifstream file(*resolved, std::ios::binary);
  char head[8] = {};
  // Only the bytes that arrived are compared, so a file shorter than a signature matches neither;
  // JPEG needs 3 bytes and PNG all 8.
  file.read(head, sizeof head);
  const std::string_view magic(head, static_cast<std::size_t>(file.gcount()));
  return magic.starts_with("\xFF\xD8\xFF") || magic == std::string_view("\x89PNG\r\n\x1A\n", 8);
}

core::Json message(std::string_view severity, std::string_view code, std::string text,
                   const std::optional<std::string>& chapter_id = std::nullopt) {
  core::Json entry = {{"severity", severity}, {"code", code}, {"message", std::move(text)}};
  // Set after construction so that a missing chapter id gives JSON null.
  entry["chapterId"] = core::text_or_null(chapter_id);
  return entry;
}

std::string plural(std::size_t count, std::string_view word) {
  // plural(1, "open review warning") gives "1 open review warning"; plural(3, ...) gives "3 open
  // review warnings".
  return std::to_string(count) + " " + std::string(word) + (count == 1 ? "" : "s");
}

// The row's accepted translation ("" when it has none).
std::string translation_of(const core::Json& row) { return core::string_at(row, "translated").value_or(""); }

// translation_of a row read for this call alone: its text, a book's bulk, is
// moved out rather than copied.
std::string take_translation(core::Json& row) {
  // A non-object row, or a missing or non-string translated, gives "". Otherwise the row's string
  // is left moved-from.
  if (!row.is_object()) return {};
  const auto text = row.find("translated");
  return text != row.end() && text->is_string() ? std::move(text->get_ref<std::string&>()) : std::string();
}

// The ids `chapterIds` narrows the set to; none when it is no array.
std::optional<std::set<std::string, std::less<>>> wanted_chapter_ids(const core::Json& request) {
  std::optional<std::set<std::string, std::less<>>> wanted;
  if (const core::Json* ids = core::find_key(request, "chapterIds"); ids && ids->is_array()) {
    // Any array, even an empty one, gives a set. So chapterIds [] selects no chapter at all, and
    // non-string entries are skipped.
    wanted.emplace();
    for (const core::Json& id : *ids) {
      if (id.is_string()) wanted->insert(id.get<std::string>());
    }
  }
  return wanted;
}

// The translated titles (`titleMy`) of the project's chapters by id, from
// the chapter store's catalog (no bodies are read); none when it cannot be read.
std::map<std::string, std::string, std::less<>> stored_translated_titles(const std::string& project_path) {
  std::map<std::string, std::string, std::less<>> titles;
  auto catalog = project_host::load_chapters_catalog(project_path);
  if (!catalog || !catalog->is_array()) return titles;
  for (const core::Json& row : *catalog) {
    std::string title = core::trimmed_string_at(row, "titleMy");
    // Rows with a blank titleMy are skipped. emplace keeps the first row for a repeated id, and a
    // row with no id is filed under "".
    if (!title.empty()) titles.emplace(core::string_at(row, "id").value_or(""), std::move(title));
  }
  return titles;
}

}  // namespace

// A missing, unreadable, unparsable or non-object project.json gives an empty object, so callers
// see every field as absent.
core::Json read_project_document(const std::string& project_path) {
  auto text = core::read_utf8_file(std::filesystem::path(project_path) / "project.json");
  if (!text) return core::Json::object();
  auto parsed = core::parse_json(*text);
  return parsed && parsed->is_object() ? std::move(*parsed) : core::Json::object();
}

core::Result<PublicationSelection> select_publication_chapters(const core::Json& request) {
  const auto wanted = wanted_chapter_ids(request);
  // The page's chapters are read in place; from the chapter store only the
  // translations of the chosen chapters are loaded.
  core::Json loaded_rows = core::Json::array();
  const core::Json* given = core::find_key(request, "studioChapters");
  // The loaded rows belong to this call, and that is what lets take_translation move their texts
  // out instead of copying them.
  const bool rows_are_loaded = !given || !given->is_array();
  if (rows_are_loaded) {
    auto loaded = project_host::load_project_chapters_with_translations(
        core::string_at(request, "projectPath").value_or(""), wanted ? &*wanted : nullptr);
    if (!loaded) return core::fail(loaded.error());
    if (loaded->is_array()) loaded_rows = std::move(*loaded);
    // given points into loaded_rows from here on, so rows[position] and loaded_rows[position] are
    // the same row.
    given = &loaded_rows;
  }
  const core::Json& rows = *given;
  PublicationSelection selection;
  // Counted before the chapterIds filter, so this is the whole set's size; it becomes
  // totalChapterCount in the package meta.
  selection.set_size = rows.size();
  std::optional<std::map<std::string, std::string, std::less<>>> stored_titles;  // read at the first row that needs it
  for (std::size_t position = 0; position < rows.size(); ++position) {
    const core::Json& row = rows[position];
    PublicationChapter chapter;
    chapter.id = core::string_at(row, "id").value_or("");
    if (wanted && !wanted->contains(chapter.id)) continue;
    chapter.title = core::trimmed_string_at(row, "title");
    // The number is the row's place in the whole set: the third row is "Chapter 3" even when the
    // first two are filtered out.
    if (chapter.title.empty()) chapter.title = "Chapter " + std::to_string(position + 1);
    chapter.title_my = core::trimmed_string_at(row, "titleMy");
    // The move is safe because nothing reads this row's translated text afterwards.
    chapter.text = rows_are_loaded ? take_translation(loaded_rows[position]) : translation_of(row);
    // A page row that says nothing of the translated title has the stored
    // one, so every road to a chapter gives it the same heading; a row that
    // states it, even blank, is the writer's latest word.
    if (!rows_are_loaded && !core::find_key(row, "titleMy")) {
      // The catalog is read at most once per call, and only when some page row lacks titleMy.
      if (!stored_titles) {
        stored_titles = stored_translated_titles(core::string_at(request, "projectPath").value_or(""));
      }
      if (const auto found = stored_titles->find(chapter.id); found != stored_titles->end()) {
        chapter.title_my = found->second;
      }
    }
    selection.chapters.push_back(std::move(chapter));
  }
  return selection;
}

// Gives none when studioChapters is not an array, because only the store could answer then. Gives
// true at the first wanted row with a non-blank translation. Gives false otherwise, including for
// an empty list or one that is fully filtered out.
std::optional<bool> page_chapters_have_translation(const core::Json& request) {
  const core::Json* rows = core::find_key(request, "studioChapters");
  if (!rows || !rows->is_array()) return std::nullopt;
  const auto wanted = wanted_chapter_ids(request);
  for (const core::Json& row : *rows) {
    if (wanted && !wanted->contains(core::string_at(row, "id").value_or(""))) continue;
    if (!core::is_blank(translation_of(row))) return true;
  }
  return false;
}

core::Result<core::Json> build_publication_package(const core::Json& request) {
  const std::string project_path = core::string_at(request, "projectPath").value_or("");
  const core::Json project = read_project_document(project_path);
  auto selection = select_publication_chapters(request);
  if (!selection) return core::fail(selection.error());
  const std::vector<PublicationChapter>* selected = &selection->chapters;
  const std::size_t total = selection->set_size;

  // withChapterTexts defaults to true. With false, each entry keeps its word count but has no
  // translatedText.
  const bool with_texts = core::bool_at(request, "withChapterTexts").value_or(true);
  const auto reviews = count_open_review_issues(request);
  const auto mapped = mapped_admin_ids(request);
  core::Json messages = core::Json::array();
  core::Json chapters = core::Json::array();
  std::size_t order = 0;
  for (const PublicationChapter& chapter : *selected) {
    // Skipped chapters take no order number, so the included chapters are numbered 1, 2, 3 with no
    // gaps.
    if (core::is_blank(chapter.text)) {
      messages.push_back(message("warning", "publication.chapter_untranslated",
                                 "Chapter has no accepted translation and is left out.", chapter.id));
      continue;
    }
    std::string review_status = "clean";
    if (const auto found = reviews.find(chapter.id); found != reviews.end()) {
      // Blocked issues take precedence. A chapter with 2 blocked issues and 5 warnings reports
      // only "2 open blocked review issues", and that message is blocking.
      if (found->second.blocked > 0) {
        review_status = "blocked";
        messages.push_back(message("blocking", "publication.review_blocked",
                                   "Chapter has " + plural(found->second.blocked, "open blocked review issue") + ".",
                                   chapter.id));
      } else if (found->second.warnings > 0) {
        review_status = "warnings";
        messages.push_back(message("warning", "publication.review_warnings",
                                   "Chapter has " + plural(found->second.warnings, "open review warning") + ".",
                                   chapter.id));
      }
    }
    const auto admin = mapped.find(chapter.id);
    core::Json entry = {{"studioChapterId", chapter.id},
                        {"order", ++order},
                        {"title", chapter.title},
                        {"titleMy", chapter.title_my},
                        {"wordCount", word_count(chapter.text)},
                        {"reviewStatus", review_status},
                        {"adminChapterId", admin == mapped.end() ? core::Json(nullptr) : core::Json(admin->second)}};
    if (with_texts) entry["translatedText"] = chapter.text;
    chapters.push_back(std::move(entry));
  }
  // Reached both when the selection was empty and when every selected chapter lacked a
  // translation.
  if (chapters.empty()) {
    messages.push_back(message("blocking", "publication.no_chapters", "No included chapter has an accepted translation."));
  }
  if (core::bool_at(request, "integrityBlocked") == true) {
    messages.push_back(message("blocking", "publication.integrity_blocked",
                               "Integrity issues are open; resolve them before publishing."));
  }
  const auto cover_path = core::string_at(project, "coverImagePath");
  // A missing or blank coverImagePath means no cover and no message. Only a path that is set but
  // fails cover_is_usable gives a warning, and that warning does not block.
  const bool cover_present = cover_path && !core::is_blank(*cover_path) && cover_is_usable(project_path, *cover_path);
  if (cover_path && !core::is_blank(*cover_path) && !cover_present) {
    messages.push_back(message("warning", "publication.cover_unusable",
                               "Cover image is not a JPEG or PNG file under 2 MB inside the project."));
  }
  bool blocked = false;
  // Only blocking messages fail validation; warnings never do.
  for (const core::Json& entry : messages) blocked = blocked || entry["severity"] == "blocking";

  const std::string now = core::get_unix_time_ms();
  std::string identity = project_path + "\n" + now;
  // The id input joins the project path, the current time and the included chapter ids, so
  // rebuilding the same chapters at another moment gives a different package id.
  for (const core::Json& chapter : chapters) identity += "\n" + chapter["studioChapterId"].get<std::string>();
  // The title falls back to name, then to "".
  const std::string title = core::string_at(project, "title").value_or(core::string_at(project, "name").value_or(""));
  core::Json project_facts = {{"title", title}};
  for (const char* key : {"titleMy", "projectType", "author", "translator", "genre", "description", "series", "imprint"}) {
    // Missing project keys become "", not null.
    project_facts[key] = core::string_at(project, key).value_or("");
  }
  const auto language = core::string_at(request, "languageTo");
  // The request's languageTo takes precedence over the project's language_to. Either goes through
  // language_tag, so an empty or unknown language becomes "und".
  project_facts["language"] = language_tag(language.value_or(core::string_at(project, "language_to").value_or("")));
  const core::Json* tags = core::find_key(project, "tags");

  // The id is "pkg-" followed by the first 16 hex characters of the SHA-256 of the identity text.
  // Visibility defaults to draft and replaceExistingChapters to false.
  core::Json package = {
      {"id", "pkg-" + core::sha256_hex(identity).substr(0, 16)},
      {"schema", "tal-mosk.publication-package.v1"},
      {"project", std::move(project_facts)},
      {"publishing",
       {{"visibility", core::string_at(request, "visibility").value_or("draft")},
        {"requestedAt", now},
        {"replaceExistingChapters", core::bool_at(request, "replaceExistingChapters").value_or(false)},
        {"requestedByLocalProfileId", core::copy_key(request, "requestedByLocalProfileId")},
        {"targetNovelId", core::copy_key(request, "targetNovelId")}}},
      {"chapters", chapters}};
  core::Json meta = {{"coverPresent", cover_present},
                     {"coverImagePath", core::text_or_null(cover_path)},
                     {"includedChapterCount", chapters.size()},
                     {"totalChapterCount", total},
                     {"localProjectMetadata", {{"tags", tags && tags->is_array() ? *tags : core::Json::array()}}}};
  // The package is returned even when blocked, with ok and blocked always opposite, so the caller
  // decides whether to send it.
  return core::Json{{"package", std::move(package)},
                    {"validation", {{"ok", !blocked}, {"blocked", blocked}, {"messages", std::move(messages)}}},
                    {"meta", std::move(meta)}};
}

}  // namespace talmosk::publication
