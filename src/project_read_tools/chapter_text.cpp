/*
 * Renders chapter rows and outline entries as Markdown blocks for the attach tools and collects
 * the source texts of chapter rows chosen by id.
 */
#include "project_read_tools/chapter_text.hpp"

#include "core/unicode.hpp"
#include "project_read_tools/record_fields.hpp"

namespace talmosk::project_read_tools {
namespace {

// A row without an id, or with an empty one, is never selected, even when the set holds "".
bool is_selected(const core::Json& chapter, const ChapterIdSet& ids) {
  const std::string_view id = string_field(chapter, "id");
  return !id.empty() && ids.contains(id);
}

}  // namespace

std::string render_chapter_block(const core::Json& chapter, std::string_view mode) {
  const auto trimmed = [&](std::string_view key) { return std::string(core::trim_white_space(string_field(chapter, key))); };
  std::string body;
  if (mode == "translated") {
    body = trimmed("translated");
  } else if (mode == "source") {
    body = trimmed("original");
  } else {
    // Any mode other than the two names lands here, including "". The whole body is trimmed again
    // below, so an empty translation leaves the body ending in "Translated:".
    body = "Source:\n" + trimmed("original") + "\n\nTranslated:\n" + trimmed("translated");
  }
  // A missing title still produces the heading line, as "## " followed by the body on the next
  // line.
  return "## " + trimmed("title") + "\n" + std::string(core::trim_white_space(body));
}

std::vector<std::string> chapter_originals_for_ids(const ScopeChapters& chapters, const ChapterIdSet& ids) {
  std::vector<std::string> originals;
  for (const core::Json& chapter : chapters) {
    if (is_selected(chapter, ids)) originals.emplace_back(string_field(chapter, "original"));
  }
  return originals;
}

bool outline_entry_matches(const core::Json& entry, std::string_view chapter_id) {
  // "chapterId" is tried first; "id" decides only when "chapterId" does not equal `chapter_id`.
  return string_field(entry, "chapterId") == chapter_id || string_field(entry, "id") == chapter_id;
}

std::string render_outline_entry(const core::Json& entry) {
  std::vector<std::string> beats;
  for (const core::Json& beat : list_field(entry, "beats")) {
    // Non-string beats are skipped without leaving a placeholder line.
    if (beat.is_string()) beats.push_back("- " + beat.get<std::string>());
  }
  return "**" + std::string(string_field(entry, "title")) + "**\n" + join_texts(beats, "\n");
}

}  // namespace talmosk::project_read_tools
