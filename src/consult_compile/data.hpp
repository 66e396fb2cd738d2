// The data of the consult turn compiler, compiled into the program: the
// named pattern table (patterns.json), the model-facing texts
// (prompt_texts.json), the complexity policy document and the consult
// template prompts. Each document is decompressed and parsed once, under a
// thread-safe one-time initialisation, and read-only afterwards; every
// function may be called from any thread.
//
// The data is part of the program: a document that does not parse or a
// pattern that does not compile stops the process with "<name>: <error>".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/regex.hpp"

namespace talmosk::consult_compile {

// The text of the data file `name` ("patterns.json", ...).
std::string_view consult_compile_data_file(std::string_view name);

// The named pattern of the compiler's pattern table ("list chapters word",
// "slash attach", ...), compiled once in UTF + UCP mode. Two rows that share
// a name share one compiled value. An unknown name stops the process.
const core::Regex& consult_pattern(std::string_view name);

// Whether the named pattern matches anywhere in `text`.
bool consult_pattern_matches(std::string_view name, std::string_view text);

// The seven World Bible type patterns of a "world.patch_entries" turn, in the
// order they are tried: {type word, pattern source}.
struct WorldPatchTypePattern {
  std::string type;
  std::string pattern;
};
const std::vector<WorldPatchTypePattern>& world_patch_type_patterns();

// The member `key` of the group `group` of prompt_texts.json (a text, or a
// list of texts joined by `separator`). Unknown keys stop the process.
std::string prompt_text(std::string_view group, std::string_view key, std::string_view separator = "\n");
// A top-level member of prompt_texts.json.
std::string top_prompt_text(std::string_view key, std::string_view separator = "\n");
std::vector<std::string> prompt_lines(std::string_view key);
// The member when the group holds it, else none.
std::optional<std::string> optional_prompt_text(std::string_view group, std::string_view key,
                                                std::string_view separator = "\n");

// --- small JSON readers shared by the compiler ------------------------------

// A JSON integer that is not negative (a float never counts).
std::optional<std::uint64_t> non_negative_integer(const core::Json* value);
std::optional<std::uint64_t> non_negative_integer_at(const core::Json& object, std::string_view key);
// The JSON string's text, or empty for any other value (or nullptr).
std::string_view text_or_empty(const core::Json* value);
std::string_view text_member(const core::Json& object, std::string_view key);
// The array at `key`, or an empty array.
const core::Json& array_member(const core::Json& object, std::string_view key);
// a - b, stopping at 0.
constexpr std::uint64_t saturating_subtract(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }
// A value saturated into 32 bits.
std::uint32_t saturate_u32(std::uint64_t value);

}  // namespace talmosk::consult_compile
