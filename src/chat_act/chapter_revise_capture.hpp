// Capturing a chapter the assistant revised in context: the reply must carry
// the whole revised chapter as one fenced JSON block of kind
// "chapter_revise". Besides the capture: the reprompt that asks the model
// again when no block could be captured, and the one-line summary of a
// captured revision. Pure text operations; the fence pattern is compiled once
// per process on first use and shared. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace talmosk::chat_act {

struct ChapterReviseCapture {
  std::string chapter_id{};
  std::string suggested_text{};  // trimmed, never empty
  std::string rationale{};       // trimmed, may be empty
  bool operator==(const ChapterReviseCapture&) const = default;
};

// The first fenced ```json block (any letter case of "json") whose trimmed
// content parses as one JSON object with `kind` exactly "chapter_revise" and
// a `suggestedText` that is not blank. Its `chapterId` when a non-blank
// string (trimmed), else `fallback_chapter_id` as given. None when no block
// qualifies.
std::optional<ChapterReviseCapture> capture_chapter_revise(std::string_view reply,
                                                           std::string_view fallback_chapter_id);

// Three lines asking again for exactly one block, the last a compact example
// object with `chapter_id` inserted as it is (not escaped).
std::string build_chapter_revise_reprompt(std::string_view chapter_id);

// "Assistant context revise: <trimmed rationale>", or "... Revised using
// multi-chapter context." when the rationale is blank.
std::string build_context_revise_summary(std::string_view rationale);

}  // namespace talmosk::chat_act
