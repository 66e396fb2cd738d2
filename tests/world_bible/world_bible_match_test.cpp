/*
 * Tests how world proposals are matched against world-bible entries and split by that match.
 * Matching goes by stages in a fixed order: a trimmed, case-sensitive target entry id, then an
 * exact lower-cased name or alias, then a spelling match whose allowed edit count depends on the
 * key's byte length. Identity keys are gathered from canonicalName, naming.sourceForms and
 * aliases, trimmed and fully lower-cased, and are reused by the entry lookup. Splitting keeps
 * proposals with an explicit target as novel and reports the other matched ones as skipped.
 */
#include "world_bible/world_bible_match.hpp"

#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

namespace talmosk::world_bible {
namespace world_bible_match_test {

using core::Json;

// Wraps the given entries in the {"entries": [...]} shape the matcher reads.
Json bible_of(std::initializer_list<Json> entries) {
  Json list = Json::array();
  for (const Json& entry : entries) list.push_back(entry);
  return Json{{"entries", std::move(list)}};
}

Json named_entry(const std::string& id, const std::string& name, std::vector<std::string> aliases = {}) {
  return Json{{"id", id}, {"canonicalName", name}, {"aliases", aliases}};
}

// matched_name is the lower-cased proposal key that matched, and kind is the name
// world_bible_match_kind_name gives the stage.
struct MatchRow {
  const char* name;
  Json bible;
  Json proposal;
  std::optional<std::string> entry_id;  // none: no match
  std::string matched_name;
  std::string kind;
};

// Edit limits as pinned here. Keys under 4 bytes never match by spelling. Keys of up to 8 bytes
// allow one edit: Marco to Marko is one edit, while Mirko needs two. From 9 bytes two edits are
// allowed: Marchetti to Marketti is one substitution plus one deletion. Only the proposal key's
// length counts, so Mark matches the alias Mar. "Jean-Luc" versus "Jean Luc" is refused
// altogether. Entries are tried in order, so Marko beats Marcos although each is one edit from
// Marco.
TEST(WorldBibleMatch, StagesAndTheirPrecedence) {
  const Json varin = named_entry("e-12", "Lord Varin");
  const std::vector<MatchRow> rows = {
      {"no entries", Json{{"entries", "x"}}, Json{{"canonicalName", "Lord Varin"}}, std::nullopt, "", ""},
      {"target id trimmed", bible_of({named_entry("e-7", "Mira")}), Json{{"targetEntryId", " e-7 "}}, "e-7", "Mira", "id"},
      {"target id keeps case", bible_of({named_entry("e-7", "Mira")}), Json{{"targetEntryId", "E-7"}}, std::nullopt, "",
       ""},
      {"dangling target falls through to an alias", bible_of({varin}),
       Json{{"targetEntryId", "nope"}, {"canonicalName", "Someone"}, {"aliases", {"LORD VARIN"}}}, "e-12", "lord varin",
       "exact"},
      {"one substitution in a short name", bible_of({named_entry("e-1", "Anna", {"Marko"})}),
       Json{{"canonicalName", "Marco"}}, "e-1", "marco", "fuzzy"},
      {"two substitutions in a short name", bible_of({named_entry("e-1", "Mirko")}), Json{{"canonicalName", "Marco"}},
       std::nullopt, "", ""},
      {"two edits allowed from nine bytes", bible_of({named_entry("e-2", "Marketti")}),
       Json{{"canonicalName", "Marchetti"}}, "e-2", "marchetti", "fuzzy"},
      {"under four bytes never by spelling", bible_of({named_entry("e-3", "Arl")}), Json{{"canonicalName", "Ari"}},
       std::nullopt, "", ""},
      {"the minimum holds for the key only", bible_of({named_entry("e-4", "Zed", {"Mar"})}),
       Json{{"canonicalName", "Mark"}}, "e-4", "mark", "fuzzy"},
      {"equal compact forms are no similar spelling", bible_of({named_entry("e-5", "Jean Luc")}),
       Json{{"canonicalName", "Jean-Luc"}}, std::nullopt, "", ""},
      // Two Myanmar letters of three bytes each: a 6-byte key, one byte apart.
      {"lengths are bytes", bible_of({named_entry("e-6", "\u1000\u1001")}), Json{{"canonicalName", "\u1000\u1002"}},
       "e-6", "\u1000\u1002", "fuzzy"},
      {"earlier entry wins", bible_of({named_entry("a", "Marko"), named_entry("b", "Marcos")}),
       Json{{"canonicalName", "Marco"}}, "a", "marco", "fuzzy"},
      {"non-string canonicalName hides name", bible_of({varin}), Json{{"canonicalName", 5}, {"name", "Lord Varin"}},
       std::nullopt, "", ""},
      {"entry with only name is found by its alias", bible_of({Json{{"id", "n"}, {"name", "Tess"}, {"aliases", {"Tessa"}}}}),
       Json{{"name", "Tess"}, {"aliases", {"tessa"}}}, "n", "tess", "exact"},
  };
  for (const MatchRow& row : rows) {
    const auto match = match_world_proposal_to_bible(row.bible, row.proposal);
    // The presence of a match is asserted first, so the field checks only run when a match is
    // expected and found.
    ASSERT_EQ(match.has_value(), row.entry_id.has_value()) << row.name;
    if (!match) continue;
    EXPECT_EQ(match->entry.at("id"), *row.entry_id) << row.name;
    EXPECT_EQ(match->matched_name, row.matched_name) << row.name;
    EXPECT_EQ(world_bible_match_kind_name(match->kind), row.kind) << row.name;
  }
}

// Keys keep their collection order and drop blanks, non-strings and duplicates, so "LORD VARIN"
// adds nothing after the canonical name. A non-object entry yields no keys, and blank query keys
// find nothing.
TEST(WorldBibleMatch, IdentityLookups) {
  const Json entry{{"canonicalName", "Lord Varin"},
                   {"naming", {{"sourceForms", {"  ", "Varin"}}}},
                   {"aliases", {"LORD VARIN", 3, "The Lord"}}};
  EXPECT_EQ(read_bible_entry_source_identity(entry), "Lord Varin");
  EXPECT_EQ(collect_world_entry_identity_keys(entry), (std::vector<std::string>{"lord varin", "varin", "the lord"}));
  EXPECT_EQ(collect_world_entry_identity_keys(Json("x")), std::vector<std::string>{});
  EXPECT_EQ(find_bible_entry_by_identity(Json::array({Json{{"canonicalName", " "}}}), {" ", ""}), nullptr);
  // Greek capital sigma lower-cases by the full Unicode rules.
  EXPECT_NE(find_bible_entry_by_identity(Json::array({Json{{"canonicalName", "ΟΔΥΣΣΕΥΣ"}}}), {"οδυσσευς"}), nullptr);
  // Every kind of key finds the first entry holding it, where it stands.
  const Json entries = Json::array({Json{{"canonicalName", "Other"}}, entry, Json{{"canonicalName", "The Lord"}}});
  // Query keys are trimmed and lower-cased too. The third entry also holds "The Lord", but the
  // lookup returns the address of the earlier entry.
  for (const std::string name : {" lord VARIN ", "varin", "THE LORD"}) {
    EXPECT_EQ(find_bible_entry_by_identity(entries, {"nobody", name}), &entries[1]) << name;
  }
  EXPECT_EQ(find_bible_entry_by_identity(entries, {"nobody"}), nullptr);
  // Stored names are trimmed and fully lower-cased before they are compared,
  // ASCII or not; lower-casing never folds one spelling into another.
  const std::tuple<const char*, const char*, bool> stored_names[] = {
      {"  Mira VALE\t", "mira vale", true},
      {"Mira Vale", "mira  vale", false},
      {"Strasse", "straße", false},
      {"STRAßE", "straße", true},
      {"Élan", "ÉLAN", true},
  };
  for (const auto& [stored, wanted, found] : stored_names) {
    const Json holder = Json::array({Json{{"aliases", {stored}}}});
    EXPECT_EQ(find_bible_entry_by_identity(holder, {wanted}) != nullptr, found) << stored << " / " << wanted;
  }
}

// A top-level targetEntryId keeps the proposal in "novel" even when it names a known entry. A
// target given as an entry's name is rewritten to that entry's id. An entry that is not an object
// also stays novel. Other proposals that match, including a targetEntryId inside the entry, go to
// "skippedWorld" in input order with the matched name, kind and id. That id is null when the bible
// entry has none.
TEST(WorldBibleMatch, SplitKeepsTargetsAndSkipsDuplicates) {
  const Json bible = bible_of({named_entry("e-12", "lord varin"), Json{{"canonicalName", "Nameless"}}});
  const Json proposals = Json::array({
      Json{{"targetEntryId", "Lord Varin"}, {"entry", {{"canonicalName", "x"}}}},
      Json{{"targetEntryId", "e-12"}, {"entry", {{"canonicalName", "y"}}}},
      Json{{"entry", {{"canonicalName", "Nameless"}}}},
      Json{{"entry", {{"canonicalName", "Brand New"}}}},
      Json{{"entry", "not an object"}},
      Json{{"entry", {{"targetEntryId", "e-12"}}}},
  });
  const Json split = split_world_proposals_by_bible_match(proposals, bible);
  ASSERT_EQ(split.at("novel").size(), 4u);
  EXPECT_EQ(split.at("novel")[0].at("targetEntryId"), "e-12") << "a name given as target becomes the entry's id";
  EXPECT_EQ(split.at("novel")[1], proposals[1]);
  EXPECT_EQ(split.at("novel")[2], proposals[3]);
  EXPECT_EQ(split.at("novel")[3], proposals[4]);
  EXPECT_EQ(split.at("skippedWorld"),
            Json::array({Json{{"matchedName", "nameless"}, {"entryId", nullptr}, {"matchKind", "exact"}},
                         Json{{"matchedName", "lord varin"}, {"entryId", "e-12"}, {"matchKind", "id"}}}));
}

}  // namespace world_bible_match_test
}  // namespace talmosk::world_bible
