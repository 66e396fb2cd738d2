/*
 * Finds a chapter revision in a model reply by scanning the fenced json blocks in reply order and
 * keeping the first one that reads as a chapter_revise object with non-blank suggested text. A
 * block that fails any check is skipped, not an error. The reprompt and summary builders only
 * concatenate fixed text with their argument.
 */
#include "chat_act/chapter_revise_capture.hpp"

#include <cstdio>
#include <cstdlib>

#include "core/json.hpp"
#include "core/regex.hpp"
#include "core/unicode.hpp"

namespace talmosk::chat_act {

using core::Json;

namespace {

constexpr std::string_view kSummaryPrefix = "Assistant context revise: ";

// The fence pattern: ```json (any case), optional white space, then the
// shortest run of anything up to the next three backticks as group 1.
const core::Regex& fenced_json_pattern() {
  // Compiled on the first call. The language guarantees a function-local static is initialized
  // once, even under concurrent first calls. A compile failure aborts the process, because the
  // pattern is a constant.
  static const core::Regex pattern = [] {
    // The lazy `*?` stops at the first closing fence, so a reply with two fenced blocks yields two
    // matches, tried in order.
    auto compiled = core::Regex::compile("(?is)```json\\s*([\\s\\S]*?)```");
    if (!compiled) {
      std::fprintf(stderr, "tal-mosk: chapter revise fenced json regex: %s\n", compiled.error().c_str());
      std::abort();
    }
    return std::move(*compiled);
  }();
  return pattern;
}

std::string trimmed_string_member(const Json& object, std::string_view key) {
  const Json* value = core::find_key(object, key);
  // A missing or non-string member counts as empty. A numeric `chapterId` therefore falls back to
  // the given id.
  if (value == nullptr || !value->is_string()) return {};
  return core::trimmed_text(value->get_ref<const std::string&>());
}

std::optional<ChapterReviseCapture> read_block(std::string_view content, std::string_view fallback_chapter_id) {
  const std::string_view trimmed = core::trim_white_space(content);
  if (trimmed.empty()) return std::nullopt;
  auto parsed = core::parse_json(trimmed);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json* kind = core::find_key(*parsed, "kind");
  // Compared as a JSON string: a `kind` of another type, or "Chapter_Revise", rejects the block.
  if (kind == nullptr || *kind != Json("chapter_revise")) return std::nullopt;
  ChapterReviseCapture capture;
  capture.chapter_id = trimmed_string_member(*parsed, "chapterId");
  if (capture.chapter_id.empty()) capture.chapter_id = std::string(fallback_chapter_id);
  capture.suggested_text = trimmed_string_member(*parsed, "suggestedText");
  capture.rationale = trimmed_string_member(*parsed, "rationale");
  // Checked after every field is read. A blank `suggestedText` rejects only this block, and
  // capture_chapter_revise then tries the next match.
  if (capture.suggested_text.empty()) return std::nullopt;
  return capture;
}

}  // namespace

std::optional<ChapterReviseCapture> capture_chapter_revise(std::string_view reply,
                                                           std::string_view fallback_chapter_id) {
  for (const core::RegexMatch& match : fenced_json_pattern().find_all(reply)) {
    if (auto capture = read_block(match.group(reply, 1), fallback_chapter_id)) return capture;
  }
  return std::nullopt;
}

std::string build_chapter_revise_reprompt(std::string_view chapter_id) {
  std::string text =
      "Your previous reply did not include a capturable chapter_revise JSON block.\n"
      "Return exactly one fenced ```json block only:\n"
      "{\"kind\":\"chapter_revise\",\"chapterId\":\"";
  text += chapter_id;
  text += "\",\"suggestedText\":\"<full revised draft>\",\"rationale\":\"<changes>\"}";
  return text;
}

std::string build_context_revise_summary(std::string_view rationale) {
  const std::string_view trimmed = core::trim_white_space(rationale);
  std::string summary(kSummaryPrefix);
  // A rationale of "  " gives "Assistant context revise: Revised using multi-chapter context."
  summary += trimmed.empty() ? std::string_view("Revised using multi-chapter context.") : trimmed;
  return summary;
}

}  // namespace talmosk::chat_act
