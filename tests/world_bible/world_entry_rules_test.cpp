/*
 * Checks the rules that shape world-bible entries: confidence and type words, description reading,
 * defaults, removal by id, proposal ids, building entries from proposals, resolving proposals
 * against a stored bible, and merging entries into a bible with change records. Each test feeds
 * Json values straight to the functions and compares whole results. The helpers keys_of,
 * is_uuid_v4, stored_bible, entry and with_entries build the inputs and inspect the outputs, and
 * stored_bible is the shared target for the resolve cases.
 */
#include "world_bible/world_entry_rules.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "world_bible/world_entry_merge.hpp"
#include "world_bible/world_proposal_entry.hpp"

namespace talmosk::world_bible {
namespace world_entry_rules_test {

using core::Json;

// Collects an object's keys in iteration order, so a test can compare the exact key set of a
// change record.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// Checks only length 36, a '4' at index 14, a '-' at index 8 and no uppercase hex letters; it is
// enough to tell a generated id from a slug.
bool is_uuid_v4(const std::string& text) {
  return text.size() == 36 && text[14] == '4' && text[8] == '-' && text.find_first_of("ABCDEF") == std::string::npos;
}

// The rows show that synonyms are matched after trimming and case folding ("VERIFIED" gives
// confirmed, " Confirmed " gives confirmed). Unknown words and the empty string yield the
// fallback. A missing candidate returns the fallback untouched, spaces included.
TEST(WorldEntryRules, ConfidenceWords) {
  struct Row {
    std::optional<std::string> candidate;
    std::string fallback;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"VERIFIED", "inferred", "confirmed"}, {"Draft", "x", "planned"},       {" Confirmed ", "x", "confirmed"},
      {"maybe", "inferred", "inferred"},    {std::nullopt, "Confirmed ", "Confirmed "},
      {"obsolete", "x", "deprecated"},      {"suggested", "x", "inferred"},   {"", "planned", "planned"},
  };
  for (const Row& row : rows) {
    // The stream label prints "-" for a missing candidate so a failing row can be identified.
    EXPECT_EQ(normalize_world_entry_confidence(row.candidate, row.fallback), row.expected) << row.candidate.value_or("-");
  }
}

TEST(WorldEntryRules, DescriptionConfirmDefaultsAndRemoval) {
  // A blank source description loses to the top-level one, which comes back trimmed.
  EXPECT_EQ(read_world_entry_description(
                Json{{"description", "  A sect  "}, {"content", {{"source", {{"description", "   "}}}}}}),
            "A sect");
  // A non-blank content.source.description wins over the top-level description and is trimmed.
  EXPECT_EQ(read_world_entry_description(
                Json{{"description", "other"}, {"content", {{"source", {{"description", " Old capital "}}}}}}),
            "Old capital");
  EXPECT_EQ(read_world_entry_description(Json("text")), "");

  // A non-object input still yields an object with just these two keys.
  EXPECT_EQ(confirm_world_entry(Json(3)), (Json{{"confidence", "confirmed"}, {"lastConfirmedState", ""}}));

  // An empty object gains all 13 default keys, including version 1 and editorPin false.
  const Json defaults = ensure_world_entry_defaults(Json::object());
  EXPECT_EQ(defaults.size(), 13u);
  EXPECT_EQ(defaults.at("version"), 1);
  EXPECT_EQ(defaults.at("editorPin"), false);
  // Keys already present are kept as given, even a null, and they count among the 13, so no
  // duplicates are added.
  const Json kept = ensure_world_entry_defaults(Json{{"version", 7}, {"aliases", nullptr}});
  EXPECT_EQ(kept.at("version"), 7);
  EXPECT_TRUE(kept.at("aliases").is_null());
  EXPECT_EQ(kept.size(), 13u);

  // Every entry whose id equals "a" is dropped, duplicates included, while an entry with no id
  // survives.
  const Json entries = Json::array({Json{{"id", "a"}}, Json{{"id", "b"}}, Json{{"id", "a"}}, Json{{"name", "n"}}});
  EXPECT_EQ(remove_world_entries_with_id(entries, "a"), Json::array({Json{{"id", "b"}}, Json{{"name", "n"}}}));
  // The id is compared without trimming, so " a" removes nothing and the array comes back equal.
  EXPECT_EQ(remove_world_entries_with_id(entries, " a"), entries);
}

TEST(WorldEntryRules, TypeWordsAndSynonyms) {
  EXPECT_EQ(world_entry_type_words().size(), 29u);
  // Matching trims but keeps case: " faction " maps to faction, while "Faction" falls to other.
  // Plural and synonym words map to their canonical type, and an exact canonical word maps to
  // itself.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"items", "artifact"}, {" faction ", "faction"}, {"Faction", "other"},   {"places", "location"},
      {"glossary", "term"},  {"person", "character"},  {"system", "power_system"}, {"", "other"},
      {"founding_story", "founding_story"},
  };
  for (const auto& [given, expected] : rows) EXPECT_EQ(map_world_entry_type(given), expected) << given;
}

TEST(WorldProposalEntry, ProposalIds) {
  // Letters are lowercased and every other ASCII character becomes a hyphen, so the apostrophe and
  // space each give one.
  EXPECT_EQ(make_world_entry_proposal_id("Old Tom's Inn"), "old-tom-s-inn");
  // Hyphens are not collapsed: two spaces give two hyphens.
  EXPECT_EQ(make_world_entry_proposal_id("Mount  Hua"), "mount--hua");
  // A non-ASCII letter is dropped rather than replaced, so "Élan" becomes "lan".
  EXPECT_EQ(make_world_entry_proposal_id("Élan"), "lan");
  // A name with no ASCII letters at all falls back to a random UUID v4. Two calls on the same text
  // therefore differ.
  const std::string burmese = make_world_entry_proposal_id("\u1019\u1004\u103a\u1038");
  EXPECT_TRUE(is_uuid_v4(burmese)) << burmese;
  EXPECT_NE(burmese, make_world_entry_proposal_id("\u1019\u1004\u103a\u1038"));
}

TEST(WorldProposalEntry, BuildsNewEntries) {
  // With only a name, the id, canonicalName and first source form all derive from it. Type
  // defaults to other, confidence to inferred, and no content key is added.
  auto built = build_world_entry_from_proposal(Json{{"name", "Azure Dragon Sect"}});
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(built->at("id"), "azure-dragon-sect");
  EXPECT_EQ(built->at("canonicalName"), "Azure Dragon Sect");
  EXPECT_EQ(built->at("type"), "other");
  EXPECT_EQ(built->at("confidence"), "inferred");
  EXPECT_EQ(built->at("naming").at("sourceForms"), Json::array({"Azure Dragon Sect"}));
  EXPECT_EQ(built->at("name"), "Azure Dragon Sect");
  EXPECT_FALSE(built->contains("content"));

  // Exercises the cleanup of each field at once: aliases, naming, description, content,
  // changeRecords, version and type.
  built = build_world_entry_from_proposal(Json{{"canonicalName", "Lin"},
                                               {"aliases", {"Lin", 3, "", "Lin"}},
                                               {"naming", {{"sourceForms", {" ", "Lin"}}, {"extra", 1}}},
                                               {"description", " A sect "},
                                               {"content", {{"other", 1}}},
                                               {"changeRecords", {1}},
                                               {"version", 4},
                                               {"type", "items"}});
  ASSERT_TRUE(built) << built.error();
  // Non-string aliases are dropped, but empty strings and duplicates stay.
  EXPECT_EQ(built->at("aliases"), Json::array({"Lin", "", "Lin"}));
  // Blank source forms and unknown naming keys are dropped, and the remaining naming fields get
  // defaults.
  EXPECT_EQ(built->at("naming"), (Json{{"sourceForms", {"Lin"}}, {"targetForms", Json::array()}, {"strict", false},
                                       {"firstMentionRule", ""}, {"notes", ""}}));
  // A description rebuilds content as only source.description (trimmed) plus an empty summary,
  // discarding other content keys.
  EXPECT_EQ(built->at("content"), (Json{{"source", {{"description", "A sect"}, {"summary", ""}}}}));
  // Incoming change history is always reset, while version 4 passes through.
  EXPECT_EQ(built->at("changeRecords"), Json::array());
  EXPECT_EQ(built->at("version"), 4);
  EXPECT_EQ(built->at("type"), "artifact");

  const Json untouched{{"name", "X"}, {"content", {{"keep", true}}}};
  // Without a description, content is passed through unchanged.
  EXPECT_EQ(build_world_entry_from_proposal(untouched)->at("content"), untouched.at("content"));

  EXPECT_EQ(build_world_entry_from_proposal(Json(nullptr)).error(), "World proposal entry must be an object.");
  // A blank canonicalName and a non-string name both fail to give a name, so the build fails.
  EXPECT_EQ(build_world_entry_from_proposal(Json{{"canonicalName", " "}, {"name", 4}}).error(),
            "World proposal entry needs naming.sourceForms[0], canonicalName, or name.");
}

// Entry e-7 has full naming and source content to test field-wise patches, and e-8 has only an id.
Json stored_bible() {
  return Json{{"entries",
               {Json{{"id", "e-7"},
                     {"canonicalName", "Lin"},
                     {"naming", {{"sourceForms", {"Lin"}}, {"targetForms", {"Old"}}, {"strict", true},
                                 {"firstMentionRule", "r"}, {"notes", "n"}}},
                     {"content", {{"source", {{"description", "Source prose"}, {"summary", "Kept summary"}}}}}},
                Json{{"id", "e-8"}}}}};
}

TEST(WorldProposalEntry, ResolvesPatchesAndNewEntries) {
  const Json bible = stored_bible();
  struct Row {
    const char* name;
    Json proposal;
    std::string error;  // empty: succeeds
  };
  // The target id is trimmed before lookup, so " e-9 " is reported as "e-9". A patch and a new
  // entry report a missing or null entry with different messages.
  const std::vector<Row> failures = {
      {"target trimmed, stored id exact", Json{{"targetEntryId", " e-9 "}, {"entry", Json::object()}},
       "World patch target not found: e-9"},
      {"no entry on a patch", Json{{"targetEntryId", "e-7"}}, "World proposal entry is missing."},
      {"null patch", Json{{"targetEntryId", "e-7"}, {"entry", nullptr}}, "World patch must be an object."},
      {"no entry on a new one", Json{{"kind", "world"}}, "World proposal entry is missing."},
      {"null new entry", Json{{"entry", nullptr}}, "World proposal entry must be an object."},
  };
  for (const Row& row : failures) {
    auto resolved = resolve_world_proposal_entry(bible, row.proposal);
    ASSERT_FALSE(resolved) << row.name;
    EXPECT_EQ(resolved.error(), row.error) << row.name;
  }
  // A bible with no entries array finds no target.
  EXPECT_EQ(resolve_world_proposal_entry(Json::object(), Json{{"targetEntryId", "e-7"}, {"entry", Json::object()}})
                .error(),
            "World patch target not found: e-7");

  // A blank or numeric target is no target: the entry is built new.
  for (const Json& target : {Json("  "), Json(7)}) {
    auto resolved = resolve_world_proposal_entry(bible, Json{{"targetEntryId", target}, {"entry", {{"name", "Wu"}}}});
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->at("id"), "wu");
    // A resolved new entry is confirmed, unlike the inferred default of a plain build.
    EXPECT_EQ(resolved->at("confidence"), "confirmed");
  }

  // The trimmed target " e-7 " matches the stored id, and the patch's own id "x" is ignored. The
  // blank canonicalName is replaced by the first non-blank trimmed source form, and the requested
  // deprecated confidence is overridden.
  auto renamed = resolve_world_proposal_entry(
      bible, Json{{"targetEntryId", " e-7 "},
                  {"entry", {{"canonicalName", " "}, {"id", "x"}, {"confidence", "deprecated"},
                             {"naming", {{"sourceForms", {" ", " Lin Feng "}}}}}}});
  ASSERT_TRUE(renamed) << renamed.error();
  EXPECT_EQ(renamed->at("id"), "e-7");
  EXPECT_EQ(renamed->at("canonicalName"), "Lin Feng");
  EXPECT_EQ(renamed->at("naming").at("sourceForms"), Json::array({"Lin Feng"}));
  EXPECT_EQ(renamed->at("confidence"), "confirmed");

  auto null_name = resolve_world_proposal_entry(
      bible, Json{{"targetEntryId", "e-7"}, {"entry", {{"canonicalName", nullptr}, {"name", "Wu"}}}});
  // On a patch, a null canonicalName keeps the stored name; the patch's name field does not rename
  // the entry.
  EXPECT_EQ(null_name->at("canonicalName"), "Lin");

  // A target fill: only the target forms and the target prose change; the
  // source prose and its summary stay.
  auto filled = resolve_world_proposal_entry(
      bible, Json{{"targetEntryId", "e-7"},
                  {"entry", {{"naming", {{"targetForms", {"T"}}}}, {"content", {{"target", {{"description", "D"}}}}}}}});
  ASSERT_TRUE(filled) << filled.error();
  // Naming merges key by key: only targetForms changes, and strict, rules and notes keep their
  // stored values.
  EXPECT_EQ(filled->at("naming"), (Json{{"sourceForms", {"Lin"}}, {"targetForms", {"T"}}, {"strict", true},
                                        {"firstMentionRule", "r"}, {"notes", "n"}}));
  EXPECT_EQ(filled->at("content"), (Json{{"source", {{"description", "Source prose"}, {"summary", "Kept summary"}}},
                                         {"target", {{"description", "D"}}}}));
  // Both description and lastConfirmedState come from the kept source description, not the target
  // one.
  EXPECT_EQ(filled->at("description"), "Source prose");
  EXPECT_EQ(filled->at("lastConfirmedState"), "Source prose");

  auto bare = resolve_world_proposal_entry(bible, Json{{"targetEntryId", "e-8"}, {"entry", Json::object()}});
  // A stored entry without naming ends with a single empty source form rather than an empty array.
  EXPECT_EQ(bare->at("naming").at("sourceForms"), Json::array({""}));
}

// The extra fields are applied after id and canonicalName, so extra can override either.
Json entry(const std::string& id, const std::string& name, Json extra = Json::object()) {
  Json value{{"id", id}, {"canonicalName", name}};
  value.update(extra);
  return value;
}

// promptMemory lets tests check that keys other than entries survive a merge.
Json with_entries(std::initializer_list<Json> entries) { return Json{{"promptMemory", "memo"}, {"entries", entries}}; }

TEST(WorldEntryMerge, NewRewrittenAndVersions) {
  // A new id is appended, gets version 1 and produces exactly one change record; the last argument
  // becomes changedAt verbatim.
  auto added = merge_world_entry_into_bible(with_entries({entry("e-0", "Zed")}), entry("e-1", "Mira"), "why", "17");
  ASSERT_TRUE(added) << added.error();
  const Json& bible = added->bible;
  EXPECT_EQ(bible.at("promptMemory"), "memo");
  EXPECT_EQ(bible.at("entries").size(), 2u);
  const Json& written = bible.at("entries").back();
  EXPECT_EQ(written.at("version"), 1);
  ASSERT_EQ(bible.at("changeRecords").size(), 1u);
  const Json& record = bible.at("changeRecords").front();
  EXPECT_EQ(keys_of(record), (std::vector<std::string>{"affectedPromptScope", "after", "before", "changedAt",
                                                       "entryId", "id", "reason", "recalculationStatus"}));
  // The returned change_record_id names the record written into the bible.
  EXPECT_EQ(record.at("id"), added->change_record_id);
  EXPECT_TRUE(is_uuid_v4(added->change_record_id));
  // A new entry has an empty before snapshot.
  EXPECT_EQ(record.at("before"), Json::object());
  EXPECT_EQ(record.at("changedAt"), "17");
  EXPECT_EQ(record.at("recalculationStatus"), "pending");
  EXPECT_EQ(record.at("affectedPromptScope"),
            Json::array({"prompt previews", "review issues", "project health summaries", "queued job readiness"}));
  // The entry stores its own record, but the record's after snapshot leaves changeRecords out, so
  // history never nests.
  EXPECT_EQ(written.at("changeRecords"), Json::array({record}));
  EXPECT_FALSE(record.at("after").contains("changeRecords")) << "a record holds no history";

  struct VersionRow {
    Json stored;
    Json incoming;
    std::int64_t expected;
  };
  // A rewrite sets version to stored plus one, even when negative (-5 gives -4). An absent, string
  // or fractional stored version counts as 1, giving 2. The incoming version 9 is ignored on a
  // rewrite.
  const std::vector<VersionRow> versions = {
      {3, Json(), 4}, {"3", Json(), 2}, {2.5, Json(), 2}, {-5, Json(), -4}, {Json(), 9, 2},
  };
  for (const VersionRow& row : versions) {
    Json stored = entry("e-1", "Mira");
    // A null row value means the stored entry keeps no version key at all.
    if (!row.stored.is_null()) stored["version"] = row.stored;
    const Json bible_before = with_entries({stored, entry("e-2", "Other")});
    Json incoming = entry("e-1", "Mira");
    if (!row.incoming.is_null()) incoming["version"] = row.incoming;
    auto merged = merge_world_entry_into_bible(bible_before, incoming, "r", "1");
    ASSERT_TRUE(merged);
    const Json& last = merged->bible.at("entries").back();
    EXPECT_EQ(last.at("id"), "e-1") << "a rewritten entry moves to the end";
    EXPECT_EQ(last.at("version"), row.expected) << row.stored.dump();
    // The before snapshot is the stored entry exactly as it was before the merge.
    EXPECT_EQ(merged->bible.at("changeRecords").front().at("before"), stored);
  }
  // A new entry keeps its own version, even -5, instead of being reset to 1.
  auto negative_new = merge_world_entry_into_bible(Json::object(), entry("n", "N", {{"version", -5}}), "r", "1");
  EXPECT_EQ(negative_new->bible.at("entries").back().at("version"), -5);

  // Two stored entries with one id collapse into one. The version 3 is the first duplicate's 2
  // plus one, not 8 plus one.
  auto twice = merge_world_entry_into_bible(
      with_entries({entry("e-1", "A", {{"version", 2}}), entry("e-1", "A", {{"version", 8}})}), entry("e-1", "A"), "r",
      "1");
  EXPECT_EQ(twice->bible.at("entries").size(), 1u);
  EXPECT_EQ(twice->bible.at("entries").back().at("version"), 3);
}

TEST(WorldEntryMerge, AbsorbsBySourceIdentity) {
  const Json stored = entry("e-2", "Varin", {{"aliases", {"Anna", "Zed", "lord varin"}},
                                             {"firstAppearance", "Chapter 2"},
                                             {"naming", {{"sourceForms", {"Varin"}}}},
                                             {"version", 3},
                                             {"sourceRefs", {"c2"}}});
  // The incoming id e-9 is unknown, but its trimmed source form matches the stored alias "lord
  // varin" regardless of case, so it merges into e-2.
  const Json incoming{{"id", "e-9"},
                      {"naming", {{"sourceForms", {"  Lord Varin  "}}}},
                      {"aliases", {"Zed", "anna"}},
                      {"firstAppearance", "Chapter 7"},
                      {"sourceRefs", {"c7", 4}}};
  auto merged = merge_world_entry_into_bible(with_entries({stored}), incoming, "r", "1");
  ASSERT_TRUE(merged) << merged.error();
  const Json& entries = merged->bible.at("entries");
  ASSERT_EQ(entries.size(), 1u);
  const Json& absorbed = entries.back();
  EXPECT_EQ(absorbed.at("id"), "e-2");
  EXPECT_EQ(absorbed.at("version"), 4);
  // Aliases are unioned case-sensitively: the exact duplicate "Zed" is dropped while "anna" stays
  // beside "Anna", and the result is in byte order.
  EXPECT_EQ(absorbed.at("aliases"), Json::array({"Anna", "Zed", "anna", "lord varin"}));
  // sourceRefs are unioned, and the non-string 4 is dropped.
  EXPECT_EQ(absorbed.at("sourceRefs"), Json::array({"c2", "c7"}));
  // A non-blank stored firstAppearance beats the incoming one.
  EXPECT_EQ(absorbed.at("firstAppearance"), "Chapter 2");
  EXPECT_EQ(merged->bible.at("changeRecords").front().at("entryId"), "e-2");

  // An incoming `naming` of null replaces; a missing one keeps the stored.
  Json without_naming = entry("e-5", "Varin");
  // e-5 matches by canonicalName "Varin" and brings no naming, so the stored naming stays.
  auto kept = merge_world_entry_into_bible(with_entries({stored}), without_naming, "r", "1");
  EXPECT_EQ(kept->bible.at("entries").back().at("naming"), stored.at("naming"));
  Json null_naming = entry("e-5", "Varin", {{"naming", nullptr}});
  auto nulled = merge_world_entry_into_bible(with_entries({stored}), null_naming, "r", "1");
  EXPECT_TRUE(nulled->bible.at("entries").back().at("naming").is_null());

  // A blank stored first appearance does not win.
  auto blank_first = merge_world_entry_into_bible(
      with_entries({entry("e-2", "Varin", {{"firstAppearance", " "}})}),
      entry("e-5", "Varin", {{"firstAppearance", "Chapter 7"}}), "r", "1");
  // A blank stored firstAppearance counts as absent, so the incoming value is used.
  EXPECT_EQ(blank_first->bible.at("entries").back().at("firstAppearance"), "Chapter 7");

  // Only the source identity is looked up: an alias alone makes no match.
  auto by_alias = merge_world_entry_into_bible(with_entries({stored}), entry("e-6", "Someone", {{"aliases", {"Varin"}}}),
                                               "r", "1");
  // An alias in the incoming entry is not looked up, so a new entry is added.
  EXPECT_EQ(by_alias->bible.at("entries").size(), 2u);

  // A stored e-9 renamed to e-2's alias is absorbed into e-2; e-9 stays.
  const Json e9 = entry("e-9", "Old");
  // The incoming name matches e-2's alias, so e-2 absorbs it and moves to the end, while the
  // stored e-9 stays unchanged at the front.
  auto renamed = merge_world_entry_into_bible(with_entries({stored, e9}), entry("e-9", "Lord Varin"), "r", "1");
  EXPECT_EQ(renamed->bible.at("entries").size(), 2u);
  EXPECT_EQ(renamed->bible.at("entries").front(), e9);
  EXPECT_EQ(renamed->bible.at("entries").back().at("id"), "e-2");
}

TEST(WorldEntryMerge, Failures) {
  // A non-object entry and an object without id both fail with the same message, even when the
  // bible is valid.
  for (const Json& value : {Json(3), Json{{"canonicalName", "Nobody"}}}) {
    auto merged = merge_world_entry_into_bible(with_entries({entry("e-1", "Mira")}), value, "r", "1");
    ASSERT_FALSE(merged);
    EXPECT_EQ(merged.error(), "World entry id is required.");
  }
  // A bible that is not an object is treated as empty, and the result holds only changeRecords and
  // entries.
  auto bare = merge_world_entry_into_bible(Json("not a document"), entry("e-1", "A"), "r", "1");
  EXPECT_EQ(keys_of(bare->bible), (std::vector<std::string>{"changeRecords", "entries"}));
}

}  // namespace world_entry_rules_test
}  // namespace talmosk::world_bible
