// Compact forms of provider-side context items that other documents and
// prompts carry: the context block of one executed read tool (collected by
// the production retrieve agent) and the label of one World Bible entry
// ("id -> name").
//
// Pure functions of one JSON item; a missing or mistyped member takes its
// default and nothing fails. Safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.hpp"

namespace talmosk::provider {

// {tool, sectionName, text, charCount, pass} of one executed read tool:
// nothing when its `included` is false or its `text` is blank; `tool` and
// `sectionName` are `name` (text, "context" otherwise), `text` is trimmed,
// `charCount` is the item's non-negative integer `charCount`, else the code
// points of the trimmed text.
std::optional<core::Json> execution_to_context_block(const core::Json& execution, std::uint8_t pass);

// `id` (text, else "") followed by " -> " and `canonicalName` when that is
// non-empty text; the id alone otherwise.
std::string world_entity_label(const core::Json& entity);

}  // namespace talmosk::provider
