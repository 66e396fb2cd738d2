// Chapter alignment: pairing each studio chapter of a project with the admin
// chapter of the target novel that carries its chapter number.
//
// A pure computation over two JSON lists; it reads nothing, keeps no state
// and never fails: entries with missing or mistyped members take defaults.
// Admin chapters are filed by the number their title gives ("Chapter 12",
// "Ep. 3" does not count, see parse_chapter_number_from_title), else by
// their `order` (an integer of at least 1); studio chapters are looked up by
// their order (their 1-based position unless they carry an integer `order`).
// Rows are "matched", "ambiguous" (several admin chapters share the number),
// "missing" or "conflict" (one admin id claimed by several studio chapters).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json.hpp"

namespace talmosk::publication {

// Chapter numbers are at least 1 and fit a signed 64-bit integer.
using ChapterNumber = std::int64_t;

// Admin chapters by chapter number, in the order of the admin list.
using ChapterNumberIndex = std::unordered_map<ChapterNumber, std::vector<const core::Json*>>;

// The number of the longest run of ASCII digits at the start of `text`, when
// it is non-empty, above 0 and within the signed 64-bit range.
std::optional<ChapterNumber> parse_leading_chapter_number(std::string_view text);

// The number after a chapter marker: white space skipped, then the first
// ASCII digit (or a "(" followed by blanks and a number) gives the number;
// every other character is skipped.
std::optional<ChapterNumber> number_after_chapter_marker(std::string_view text);

// The number a title names after "chapter", "episode", "ch." or "ch " (tried
// in that order, each at its first occurrence in the fully lower-cased,
// trimmed title). A number without a marker is none.
std::optional<ChapterNumber> parse_chapter_number_from_title(std::string_view title);

// For every element whose `adminChapterId` is a string that is non-empty
// once trimmed: one count for the trimmed id.
std::unordered_map<std::string, std::size_t> count_admin_chapter_ids(const core::Json& admin_chapters);

// The row of the studio chapter at 0-based `position`.
core::Json build_alignment_row(std::size_t position, const core::Json& studio_chapter,
                               const ChapterNumberIndex& index);

// {"rows": [...], "warnings": [...]} for the input's `studioChapters` and
// `adminChapters` (a missing or non-array member counts as empty).
core::Json align_studio_admin_chapters(const core::Json& input);

}  // namespace talmosk::publication
