// The proposal item readers: one JSON item of an assistant reply read as a
// Style Bible, World Bible or project metadata proposal.
//
// Each reader accepts what it can and silently yields nothing for the rest;
// the three are independent, so an item without `kind` can yield proposals of
// more than one kind. Records are JSON objects with sorted keys. Pure
// functions, safe from any thread; nothing here fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace talmosk::chat_harness {

// A World Bible proposal captured from a reply.
struct CapturedWorldProposal {
  core::Json entry = core::Json::object();  // the normalised entry
  std::optional<std::string> rationale;
  std::optional<std::string> source_quote;
  std::optional<std::string> target_entry_id;  // set for a patch of an existing entry
};

// {"entry", and "rationale", "sourceQuote", "targetEntryId" when set}.
core::Json world_proposal_to_json(const CapturedWorldProposal& proposal);

// {"field": Style Bible section key, "suggestedText": as given (never blank),
// "rationale", "applyMode"?: "append" | "replace"}; none unless `kind` is
// absent or "style" and the field names a section.
std::optional<core::Json> read_style_proposal(const core::Json& item);

// {"field": editable metadata key, "suggestedText", "rationale",
// "evidenceQuote"?}; none unless `kind` is absent or "metadata" and the field
// names an editable key.
std::optional<core::Json> read_metadata_proposal(const core::Json& item);

// The World Bible proposals of one item (as JSON objects): a `world_patch`
// with its target id; else, unless `kind` names another kind, the items of
// `entry` or `entries`, a named and typed `patch`, or the item itself when it
// has a name and a type.
std::vector<core::Json> read_world_proposals(const core::Json& item);

// Whether capture would keep anything of `value`; arrays are searched
// element by element, nested arrays too (no deeper than the JSON reader's own
// nesting limit).
bool has_promotable_proposal(const core::Json& value);

// Whether the entry has a non-blank canonical name (`canonicalName` when the
// key is present, else `name`) and a non-blank string `type`.
bool has_name_and_type(const core::Json& entry);

// The entry with `canonicalName` (trimmed) and `naming.sourceForms` (its
// string elements, or the canonical name alone when there are none) set.
core::Json normalize_world_proposal_entry(const core::Json& entry);

CapturedWorldProposal build_world_proposal(const core::Json& entry, std::optional<std::string> rationale,
                                           std::optional<std::string> source_quote,
                                           std::optional<std::string> target_entry_id);

}  // namespace talmosk::chat_harness
