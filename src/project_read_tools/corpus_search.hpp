// The search query of the search tools and the keyword search over the
// project's chapters.
//
// `derive_search_query` takes an explicit "query" argument, or cuts a query
// out of the user's message ("... where the amulet is described" gives "the
// amulet is"). It searches the lower-cased message but cuts from the message
// as written; a position inside the lower-cased form of one character (such
// as the capital dotted I, which lower-cases to two characters) maps back to
// a boundary of that character, so a cut never splits a character.
//
// The chapter ranking scores every chapter 2 per query term (duplicates
// counted) found in its normalised title, source and translation, and lists
// the best hits with a snippet. There is no index. Pure; safe from any
// thread; the chapters are only read.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "project_read_tools/batch_input.hpp"
#include "project_read_tools/manifest_section.hpp"
#include "project_read_tools/manifest_tools.hpp"
#include "project_read_tools/scope.hpp"

namespace talmosk::project_read_tools {

std::string derive_search_query(const core::Json& args, const ReadToolsBatchInput& input);

struct ChapterCorpusHits {
  std::string text;                   // one "- Ch.<n> <title> (<id>): …<snippet>…" line per hit
  std::vector<std::string> chapter_ids;  // the hits' ids in hit order ("" for a row without one)
};

ChapterCorpusHits rank_chapter_corpus(const ScopeChapters& chapters, std::string_view query, std::size_t top_k);

// The text and extra fields of the corpus search for `query` (eight hits at
// most): the discovered chapter ids, the score (2 with hits, else 0) and one
// discovery record {"chapterId", "score": 2} per hit.
ToolText project_corpus_search_text(const ScopeChapters& chapters, std::string_view query);

// The complete `search_project_corpus` section for `query` (eight hits at
// most), with its discovered chapter ids, score and discovery records.
ContextManifestSection render_project_corpus_search(const ScopeChapters& chapters, std::string_view query);

}  // namespace talmosk::project_read_tools
