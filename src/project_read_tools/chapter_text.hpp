// Chapter and outline blocks of the attach tools. A chapter row is selected
// by its string "id" (exact, case-sensitive); rows keep the scope's order.
// Pure; safe from any thread.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "project_read_tools/scope.hpp"

namespace talmosk::project_read_tools {

using ChapterIdSet = std::set<std::string, std::less<>>;

// "## <trimmed title>\n<trimmed body>": the body is the translated text for
// the mode "translated", the source for "source", and for any other mode
// "Source:\n<original>\n\nTranslated:\n<translated>" (both trimmed).
std::string render_chapter_block(const core::Json& chapter, std::string_view mode);

// The "original" texts (untrimmed, empty when missing) of the selected rows.
std::vector<std::string> chapter_originals_for_ids(const ScopeChapters& chapters, const ChapterIdSet& ids);

// The entry's "chapterId" equals `chapter_id`, or else its "id" does.
bool outline_entry_matches(const core::Json& entry, std::string_view chapter_id);

// "**<title>**\n- <beat>\n- <beat>" over the string beats, untrimmed.
std::string render_outline_entry(const core::Json& entry);

}  // namespace talmosk::project_read_tools
