// The prompt that asks the model for one chapter's World Bible proposals,
// and the short block of naming/register guidance taken from the project's
// Style Bible that goes with it.
//
// The system prompt lists the fixed extraction rules, the names the World
// Bible of the request already holds (at most 40) and the JSON shape to
// return; the user prompt carries the chapter text and, when there is one,
// its translated draft. Building the texts never fails: missing request
// members read as empty. Pure functions apart from the style guidance's read
// of `style-bible.json` through the project read cache; any thread.
#pragma once

#include <string>
#include <string_view>

#include "core/json.hpp"
#include "world_pass/locale.hpp"

namespace talmosk::world_pass {

inline constexpr std::string_view kExtractionPromptVersion = "world-extraction-prompt-v6";

struct ExtractionPromptTexts {
  std::string system_prompt;
  std::string user_prompt;
};

// The two texts for the request's `worldBible`, `sourceText`,
// `translatedText`, `projectId` ("fixture" when missing), `chapterTitle` and
// `chapterId`. A non-blank `style_guidance` adds the weak-guidance block.
ExtractionPromptTexts build_world_extraction_prompt(const core::Json& request, const WorldLocale& locale,
                                                    std::string_view style_guidance);

// The request's non-blank `styleGuidance`, trimmed; else the sections of the
// Style Bible (the project's `style-bible.json` when `projectPath` is
// non-blank, else the request's `styleBible`), one blank line between them.
// An unreadable Style Bible gives an empty text.
std::string build_extraction_style_guidance(const core::Json& request);

// The trimmed text, or an empty text when it still holds an editing hint of
// the Style Bible template ("[Edit]", "<", "Describe how", "State whether").
std::string clean_style_guidance_text(std::string_view text);

}  // namespace talmosk::world_pass
