// The plain text of a chapter export: the source texts, the translations,
// or both side by side, chapter after chapter.
//
// Elements of the page's chapter list are read leniently (a missing or
// ill-typed member takes its default) and ordered by their `order`. Titles
// and texts are written exactly as they are, never trimmed. Pure functions;
// safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "project_host/chapters/chapter_selection.hpp"

namespace talmosk::chapters {

struct ExportBlock {
  std::string title;
  std::string text;
  std::uint64_t order = 0;
};

// One element of the list at 0-based `position`: `title` when it is a string
// (else "Chapter"), `original` and `translated` when strings (else empty),
// `order` when a non-negative integer that fits 64 bits (else `position`).
project_host::ExportChapter read_export_chapter(const core::Json& element, std::size_t position);

// Blocks by `order` (stable), each written as its title, two line feeds and
// its text, joined by three line feeds. No line feed at the end; no blocks
// give the empty text.
std::string render_export_blocks(std::vector<ExportBlock> blocks);

// For mode "both": per chapter (in the given order) its "(Original)" block
// and its "(Translated)" block, joined by two line feeds.
std::vector<std::string> render_bilingual_blocks(const std::vector<project_host::ExportChapter>& sorted);

// The export text of `chapters` in `mode` ("original", "translated" or
// "both", exact bytes). Any other mode fails with "Unsupported export mode:
// <mode>".
core::Result<std::string> build_export_text(const std::vector<core::Json>& chapters, std::string_view mode);

}  // namespace talmosk::chapters
