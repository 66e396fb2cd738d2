// `ProjectReadScope`: the one snapshot of a project that the read tools work
// on, a JSON object with fourteen keys (projectPath, projectId, projectType,
// metadata, styleBible, worldBible, outline, chapters, characters, terms,
// summaries, settingsStyle, revisionMemory, decisionLedger).
//
// It is assembled from a chat turn's preloaded files map when that map names
// a chapter list ("chapters.json" or "chapters"), otherwise read from the
// project folder through the project read cache and the chapter stores. A
// file that cannot be read is replaced by its default; loading never fails.
// On a folder with the split chapter store the chapter rows carry the
// chapter texts read from the body files together with `hasSource` and
// `hasTranslated`, so every tool sees the texts whichever store the project
// uses.
//
// Keeps no state of its own; may be called from several threads at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace talmosk::project_read_tools {

// Which chapters of a scope carry their texts. Every chapter's by default;
// with `only_ids`, only those chapters' (none for an empty list): the other
// rows keep `original` and `translated` null, and their `hasSource` and
// `hasTranslated` say whether a text exists (on the single-file store: is
// not blank). Read from the project folder, such a scope reads only the
// chosen chapters' texts, so its cost does not grow with the whole book.
struct ScopeChapterTexts {
  std::optional<std::vector<std::string>> only_ids{};
};

core::Json load_project_read_scope(std::string_view project_path, std::string_view project_id,
                                   const core::Json* files = nullptr, const ScopeChapterTexts& texts = {});

// The chapters whose texts a batch of consult read-tool calls can read: the
// turn's context chapters and the ids a "read_chapter" call names, when
// every call is a tool that reads no other chapter text; all chapters
// (nothing) when any call searches the corpus or is not known.
ScopeChapterTexts chapter_texts_for_read_calls(const core::Json& calls,
                                               const std::vector<std::string>& context_chapter_ids);

// The files map's member under `file_name`, else under the name with every
// trailing ".json" removed, else `fallback`. Members are used as they are,
// null included.
core::Json pick_scope_file(const core::Json& files, std::string_view file_name, const core::Json& fallback);

// One row per element: exactly id, title, original, translated (null when
// absent), hasSource, hasTranslated (false when absent) and bookId (null);
// an element that is not an object gives a row of defaults. A value that is
// not an array gives [].
core::Json build_scope_chapter_rows(const core::Json& chapters);

}  // namespace talmosk::project_read_tools
