// Name matching against a World Bible document (`world-bible.json`).
//
// Decides whether a proposed World Bible entry is already in the bible: by an
// explicit target id, by an identity key (a trimmed, lower-cased name, source
// form or alias) or by a similar spelling of one of its names. The chat reply
// harness splits the world proposals of a reply with it, and the saving and
// promotion of world proposals use the same lookups.
//
// Everything here is a pure function of the JSON values given: no file,
// database or shared state; safe from any thread. Nothing fails: a value that
// cannot be read simply does not match.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace talmosk::world_bible {

// The name an entry is known by in the source language: the first element of
// `naming.sourceForms` trimmed, when it is a non-blank string; else
// `canonicalName` trimmed, when it is a string; else "". Not lower-cased.
std::string read_bible_entry_source_identity(const core::Json& entry);

// The identity keys of an entry: its source identity, `canonicalName`, every
// string of `naming.sourceForms` and of `aliases`, each trimmed and
// lower-cased (full Unicode mapping); blanks and repeats dropped, first
// occurrence kept. A value that is not an object has no keys.
std::vector<std::string> collect_world_entry_identity_keys(const core::Json& entry);

// The identity keys of a proposal (or of an entry read the same way):
// `canonicalName` when the key is present (else `name`), counted only when it
// is a string; then the strings of `naming.sourceForms` and of `aliases`;
// each trimmed and lower-cased, blanks and repeats dropped.
std::vector<std::string> collect_world_proposal_identity_keys(const core::Json& proposal);

// The first of `entries` (in order) one of whose identity keys equals one of
// `names` once trimmed and lower-cased, where it stands in `entries` (nothing
// is copied: a World Bible holds thousands of entries). Blank names are
// ignored; null when nothing is left or nothing matches.
const core::Json* find_bible_entry_by_identity(const core::Json& entries, const std::vector<std::string>& names);

// How a proposal matched: "id" (its `targetEntryId`), "exact" (an identity
// key) or "fuzzy" (a similar spelling).
enum class WorldBibleMatchKind { Id, Exact, Fuzzy };

std::string_view world_bible_match_kind_name(WorldBibleMatchKind kind);

struct WorldBibleMatch {
  core::Json entry;         // copy of the matched entry
  std::string matched_name;  // the name through which the match was made
  WorldBibleMatchKind kind = WorldBibleMatchKind::Exact;
};

// The entry of `bible` (only its `entries` array is read) that `proposal`
// refers to or duplicates. Stages, the first hit winning: the trimmed
// `targetEntryId` equal to an entry's `id`; an identity key shared with an
// entry; a similar spelling: for each proposal key whose compact form (letters
// and numbers only, lower-cased) has at least 4 bytes, the first entry name
// whose compact form differs from it by a byte edit distance of at most 1
// (keys under 9 bytes) or 2.
std::optional<WorldBibleMatch> match_world_proposal_to_bible(const core::Json& bible, const core::Json& proposal);

// Sorts the world proposals of one reply ({`targetEntryId`?, `entry`}) into
// {"novel": [...], "skippedWorld": [...]}, both in input order. A proposal
// with a non-blank `targetEntryId` is always kept, its id corrected to the
// entry it names by identity when no entry has that id. Any other proposal is
// matched through its entry; a match gives the skip record {`matchedName`,
// `entryId` (the entry's `id` as it is, null when missing), `matchKind`}.
core::Json split_world_proposals_by_bible_match(const core::Json& proposals, const core::Json& bible);

}  // namespace talmosk::world_bible
