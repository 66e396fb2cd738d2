// The argument conventions every manifest read tool shares, and the focus
// text (what the turn is about) of the relevance tools.
//
// A tool's "args" may be any JSON value; a value that is not an object gives
// every argument its default. String arguments count only as JSON strings
// and are used untrimmed; string lists keep their trimmed non-empty string
// items; counts are JSON integers of zero or more written without fraction
// or exponent. Pure; safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "project_read_tools/batch_input.hpp"

namespace talmosk::project_read_tools {

std::optional<std::string> string_arg(const core::Json& args, std::string_view key);
std::vector<std::string> string_list_arg(const core::Json& args, std::string_view key);
std::size_t count_arg(const core::Json& args, std::string_view key, std::size_t fallback);

// The argument's "chapterIds" when it holds an id, else the batch input's
// context chapters.
std::vector<std::string> chapter_ids_or_context(const core::Json& args, const ReadToolsBatchInput& input);

// The user message, the attachment's label (and its text unless it is a
// chapter attachment), and the title and first 400 characters of both texts
// of every context chapter; blank pieces dropped, joined with line feeds.
std::string build_focus_text(const ReadToolsBatchInput& input);

}  // namespace talmosk::project_read_tools
