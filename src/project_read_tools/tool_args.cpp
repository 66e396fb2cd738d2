/*
 * Reads tool arguments from a JSON value and builds the focus text of the relevance tools from the
 * batch input. The argument readers return defaults for missing or mistyped members.
 * build_focus_text gathers the message, the attachment and the context chapters into one text
 * joined with line feeds.
 */
#include "project_read_tools/tool_args.hpp"

#include <algorithm>

#include "core/unicode.hpp"
#include "project_read_tools/record_fields.hpp"

namespace talmosk::project_read_tools {
namespace {

constexpr std::size_t kFocusChapterCharacters = 400;

}  // namespace

std::optional<std::string> string_arg(const core::Json& args, std::string_view key) {
  return core::string_at(args, key);
}

std::vector<std::string> string_list_arg(const core::Json& args, std::string_view key) {
  const core::Json* member = core::find_key(args, key);
  return member ? trimmed_string_list(*member) : std::vector<std::string>();
}

// Only integers of zero or more count. For example, topK 4 gives 4, while -1, 4.0, "4" or true
// give the fallback.
std::size_t count_arg(const core::Json& args, std::string_view key, std::size_t fallback) {
  const core::Json* member = core::find_key(args, key);
  if (!member) return fallback;
  if (member->is_number_unsigned()) return member->get<std::size_t>();
  if (member->is_number_integer() && member->get<std::int64_t>() >= 0) return static_cast<std::size_t>(member->get<std::int64_t>());
  return fallback;
}

std::vector<std::string> chapter_ids_or_context(const core::Json& args, const ReadToolsBatchInput& input) {
  std::vector<std::string> ids = string_list_arg(args, "chapterIds");
  // An absent list, an empty one, or one whose items all trim to nothing falls back to the context
  // chapters.
  return ids.empty() ? input.context_chapter_ids : ids;
}

std::string build_focus_text(const ReadToolsBatchInput& input) {
  std::vector<std::string> pieces{input.user_message};
  if (input.attachment) {
    if (auto label = core::string_at(*input.attachment, "label")) pieces.push_back(*label);
    const core::Json* kind = core::find_key(*input.attachment, "kind");
    // A chapter attachment contributes only its label. Any other kind, or no kind, also adds its
    // text when that text is not blank.
    const bool chapter_kind = kind && kind->is_string() && kind->get_ref<const std::string&>() == "chapter";
    if (!chapter_kind) {
      if (auto text = core::string_at(*input.attachment, "text"); text && !core::is_blank(*text)) pieces.push_back(*text);
    }
  }
  if (!input.context_chapter_ids.empty()) {
    const auto& ids = input.context_chapter_ids;
    // Chapters are taken in the order of input.chapters, not of the id list; ids with no matching
    // chapter add nothing.
    for (const core::Json& chapter : input.chapters) {
      const std::string_view id = string_field(chapter, "id");
      if (std::find(ids.begin(), ids.end(), id) == ids.end()) continue;
      pieces.emplace_back(string_field(chapter, "title"));
      pieces.push_back(first_characters(string_field(chapter, "original"), kFocusChapterCharacters));
      pieces.push_back(first_characters(string_field(chapter, "translated"), kFocusChapterCharacters));
    }
  }
  // Filtering at the end also removes an empty user message, a blank label, and chapters whose
  // fields are empty.
  std::erase_if(pieces, [](const std::string& piece) { return core::is_blank(piece); });
  return join_texts(pieces, "\n");
}

}  // namespace talmosk::project_read_tools
