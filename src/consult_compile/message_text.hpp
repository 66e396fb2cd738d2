// What the compiler reads out of a user's chat message: the message without
// its leading header lines, and the chapter numbers it names.
//
// Pure functions; the patterns they use are compiled once per process and
// shared. Safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talmosk::consult_compile {

// The message without its leading "Consult:", "Context:" and "Attachment:"
// lines (leading white space before the prefix allowed, letter case exact)
// and the blank lines right after them, trimmed at both ends. A header line
// after the first other line stays.
std::string strip_consult_message(std::string_view message);

// The strict conversion of a chapter number: one optional "+", then one or
// more ASCII digits, within 64 unsigned bits.
std::optional<std::uint64_t> parse_strict_unsigned(std::string_view text);

// Chapter numbers named by the message ("/attach 1, 3-5", "attach chapter
// 2", "chapters 4 to 6", "@chapter 7", "chapter 12" in prose), ascending and
// each once.
//
// A range a..b adds every number up to `range_ceiling` and its two ends, so a
// message cannot make the set grow past the ceiling: pass the project's
// chapter count plus 1,000 (1,000 without a catalogue). Every number a
// message names within the ceiling is returned.
std::vector<std::uint64_t> parse_chapter_references(std::string_view message, std::uint64_t range_ceiling = 1000);

}  // namespace talmosk::consult_compile
