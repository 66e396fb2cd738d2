// The model's extraction answer made usable: a text repair of its two common
// JSON faults, and its proposals brought into one fixed shape.
//
// Pure functions; the two patterns are compiled once, on first use, and may
// then be used from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::world_pass {

// Removes a comma before "}" or "]" (white space between allowed), then puts
// a comma between a "}" and a following "{". Works on the raw text, strings
// included; reports nothing (an answer's `jsonSalvaged` is never set here).
std::string salvage_extraction_json(std::string_view text);

// The proposal at zero-based `position` in the twelve-member shape
// (canonicalName, type, description, aliases, constraints, relationship,
// relationships, sourceQuote, confidence "inferred", character, naming,
// content). Error: "Proposal \"<name>\" missing sourceQuote." when its
// trimmed `sourceQuote` is empty or not a string.
core::Result<core::Json> normalize_extraction_proposal(const core::Json& proposal, std::size_t position);

// Every element normalised, in order; the first error fails the whole list.
core::Result<std::vector<core::Json>> normalize_extraction_proposals(const core::Json& proposals);

}  // namespace talmosk::world_pass
