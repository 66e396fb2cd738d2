// Choosing gold samples in memory: candidates, ranking, exclusion and
// de-duplication, the compile and remediation requests, and the text rules.
#include "db/gold_sample_selection.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talmosk::db {
namespace gold_sample_selection_test {

using core::Json;

// Builds a record under the fixed pair "en-mm-literary". By default it is narration of quality 5
// with no genres, updated on the given date string.
GoldSampleRecord gold(std::string id, std::string text, std::int64_t quality = 5, std::string kind = "narration",
                      std::vector<std::string> genres = {}, std::string updated = "2026-01-01") {
  GoldSampleRecord record;
  record.id = std::move(id);
  record.pair_id = "en-mm-literary";
  record.genre_ids = std::move(genres);
  record.kind = std::move(kind);
  record.label = "Label";
  record.text = std::move(text);
  record.editorial_status = "curated";
  record.quality_score = quality;
  record.updated_at = std::move(updated);
  return record;
}

Json compile_request(Json extra = Json::object()) {
  // The padded pairId still matches records of "en-mm-literary", so the selection trims it. update
  // merges the test's extra keys over it.
  Json request{{"pairId", " en-mm-literary "}};
  request.update(extra);
  return request;
}

std::vector<std::string> picked(const Json& reply) { return reply.at("pickedIds").get<std::vector<std::string>>(); }

TEST(GoldSampleSelection, LimitsAreClampedAndOddValuesTakeTheDefault) {
  std::vector<GoldSampleRecord> records;
  // Qualities 9 down to 4 make r0 to r5 the ranking order.
  for (int n = 0; n < 6; ++n) records.push_back(gold("r" + std::to_string(n), "text " + std::to_string(n), 9 - n));
  struct Case {
    Json limit;
    std::size_t compile;
    std::size_t remediation;
  };
  const Case cases[] = {
      {nullptr, 3, 2}, {0, 1, 1}, {2, 2, 2}, {10, 4, 3}, {-1, 3, 2}, {2.5, 3, 2}, {"4", 3, 2},
  };
  for (const Case& c : cases) {
    Json request = compile_request();
    if (!c.limit.is_null()) request["limit"] = c.limit;
    EXPECT_EQ(picked(select_gold_samples_for_compile(records, request)).size(), c.compile) << c.limit;
    // From here the same request goes to remediation with one issue code, which still picks these
    // narration records.
    request["issueCodes"] = {"H_OUT_PROMPT_LEAK"};
    EXPECT_EQ(picked(select_gold_samples_for_remediation(records, request)).size(), c.remediation) << c.limit;
  }
  EXPECT_EQ(picked(select_gold_samples_for_compile(records, compile_request())),
            (std::vector<std::string>{"r0", "r1", "r2"}));
}

TEST(GoldSampleSelection, WithoutAPairNothingIsFoundUnlessRecordsHaveAnEmptyPair) {
  std::vector<GoldSampleRecord> records = {gold("a", "one")};
  // Without a pairId nothing matches, and the reply names no_match with empty lists.
  const Json reply = select_gold_samples_for_compile(records, Json::object());
  EXPECT_EQ(reply, (Json{{"ok", true}, {"samples", Json::array()}, {"pickedIds", Json::array()},
                         {"pickReason", "no_match"}}));
  records.front().pair_id = "";
  // A request that is not even an object still matches records whose pair is empty.
  EXPECT_EQ(picked(select_gold_samples_for_compile(records, "not an object")), std::vector<std::string>{"a"});
}

TEST(GoldSampleSelection, RepeatsByNormalisedTextAreSkippedAndTheNextRecordFillsTheSlot) {
  const std::vector<GoldSampleRecord> records = {
      gold("best", "The  Rain\tfell.", 9), gold("copy", "the rain FELL.", 8), gold("next", "Snow.", 7)};
  const Json reply = select_gold_samples_for_compile(records, compile_request({{"limit", 2}}));
  EXPECT_EQ(picked(reply), (std::vector<std::string>{"best", "next"}));
  EXPECT_EQ(reply.at("samples"), (Json{"Narration: The  Rain\tfell.", "Narration: Snow."}));
}

TEST(GoldSampleSelection, ExclusionMatchesTheBareTextOrTheSampleLineAndNamesWhyNothingWasPicked) {
  const std::vector<GoldSampleRecord> records = {gold("n", "Quiet night.", 9), gold("d", "Hello there.", 8, "dialogue")};
  struct Case {
    Json excludes;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {Json::array({"Narration: Quiet night."}), {"d"}},
      {Json::array({"  quiet   NIGHT. "}), {"d"}},
      {Json::array({"dialogue: hello there.", 7}), {"n"}},
      {Json::array({"Quiet night"}), {"n", "d"}},  // no full stop: another text
  };
  for (const Case& c : cases) {
    EXPECT_EQ(picked(select_gold_samples_for_compile(records, compile_request({{"excludeTexts", c.excludes}}))), c.ids)
        << c.excludes;
  }

  // all_excluded means candidates of the hinted kind existed but every one was excluded. no_match
  // means no record of the hinted kind existed.
  const Json all_excluded = select_gold_samples_for_remediation(
      records, compile_request({{"kindHints", {"narration"}}, {"excludeTexts", {"Quiet night."}}}));
  EXPECT_EQ(all_excluded.at("pickReason"), "all_excluded");
  const Json no_kind = select_gold_samples_for_remediation(records, compile_request({{"kindHints", {"poem"}}}));
  EXPECT_EQ(no_kind.at("pickReason"), "no_match");
}

TEST(GoldSampleSelection, AGenreNarrowsTheCandidatesOnlyWhenTwoRecordsCarryIt) {
  const std::vector<GoldSampleRecord> records = {gold("a", "a", 9, "narration", {"romance", "war"}),
                                                 gold("b", "b", 8, "narration", {"romance"}),
                                                 gold("c", "c", 7)};
  // "war" is on one record only, so all three stay candidates. "romance" is on two, so only a and
  // b remain.
  EXPECT_EQ(gather_gold_sample_candidates(records, "en-mm-literary", "war").size(), 3u);
  EXPECT_EQ(picked(select_gold_samples_for_compile(records, compile_request({{"genreId", "romance"}, {"limit", 4}}))),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(gather_gold_sample_candidates(records, "en-mm-literary", " romance").size(), 3u) << "used untrimmed";
}

TEST(GoldSampleSelection, RankingUsesMatchTokensThenTheLaterUpdate) {
  const std::vector<GoldSampleRecord> records = {
      gold("old", "A ship at sea.", 5, "narration", {}, "2026-01-01"),
      gold("new", "A ship in port.", 5, "narration", {}, "2026-02-01"),
      gold("ray", "An x-ray of the storm.", 5, "narration", {}, "2025-01-01"),
  };
  // The case-insensitive match of "SEA" on old's text lifts it above new despite its older update.
  // Without a match text, the later update ranks first and ray, from 2025, comes last.
  EXPECT_EQ(picked(select_gold_samples_for_compile(records, compile_request({{"matchText", "SEA"}}))),
            (std::vector<std::string>{"old", "new", "ray"}));
  EXPECT_EQ(picked(select_gold_samples_for_compile(records, compile_request())),
            (std::vector<std::string>{"new", "old", "ray"}));
  // "x" is one byte and never counts; "ray" does.
  EXPECT_EQ(score_gold_sample_match("x-ray", records[2]), 1u);
  EXPECT_EQ(score_gold_sample_match("x a", records[2]), 0u);
  EXPECT_EQ(score_gold_sample_match("Storm storm", records[2]), 2u) << "repeats count";
  EXPECT_EQ(score_gold_sample_match("", records[2]), 0u);
}

TEST(GoldSampleSelection, RemediationKindsFollowTheIssueCodes) {
  const std::vector<GoldSampleRecord> records = {
      gold("nar-low", "Low narration.", 6),
      gold("nar-high", "High narration.", 8, "narration", {"romance"}),
      gold("dia", "Dialogue line.", 9, "dialogue", {"romance"}),
      gold("dia-neutral", "Neutral line.", 1, "dialogue"),
      gold("mono", "Thinking.", 10, "internal_monologue"),
  };
  struct Case {
    Json extra;
    std::vector<std::string> ids;
    std::string reason;
  };
  const Case cases[] = {
      {{{"issueCodes", {"H_OUT_WORLD_TARGET_MISSING", "H_OUT_PROMPT_LEAK"}}}, {}, "no_match"},
      {{{"issueCodes", {"H_REV_PROTECTED_TERM_MISSING"}}}, {}, "no_match"},
      {{{"issueCodes", {"H_OUT_PARAGRAPH_DRIFT"}}}, {}, "no_match"},
      // Script issues: narration and dialogue, genre-neutral records first.
      {{{"issueCodes", {"H_OUT_NO_BURMESE_SCRIPT"}}, {"limit", 3}}, {"nar-low", "dia-neutral", "dia"}, "ok"},
      // A short text: narration of quality 7 or more only, no dialogue.
      {{{"issueCodes", {"H_OUT_SHORT_RATIO"}}, {"limit", 3}}, {"nar-high"}, "ok"},
      {{{"issueCodes", {"H_OUT_NO_THAI_SCRIPT"}}, {"kindHints", Json::array()}}, {}, "no_match"},
      {{{"issueCodes", {"H_OUT_WORLD_TARGET_MISSING"}}, {"kindHints", {"dialogue"}}}, {"dia", "dia-neutral"}, "ok"},
  };
  for (const Case& c : cases) {
    const Json reply = select_gold_samples_for_remediation(records, compile_request(c.extra));
    EXPECT_EQ(picked(reply), c.ids) << c.extra;
    EXPECT_EQ(reply.at("pickReason"), c.reason) << c.extra;
    // Every reply echoes the issue codes under remediationFor.
    EXPECT_EQ(reply.at("remediationFor"), c.extra.at("issueCodes")) << c.extra;
  }
}

TEST(GoldSampleSelection, TextRules) {
  // Lowercases "É" to "é", treats the no-break space as whitespace, collapses runs and trims.
  EXPECT_EQ(normalize_gold_sample_text("  Hé\u00A0 LLO\n wORLD "), "hé llo world");
  GoldSampleRecord record = gold("x", "  Words. ", 5, "scene_cut");
  record.label = " Scene cut ";
  // A kind without its own heading, such as "Dialogue" with a capital, takes the trimmed label.
  // internal_monologue gets the heading "Internal monologue", and the text is trimmed too.
  EXPECT_EQ(format_gold_sample_line(record), "Scene cut: Words.");
  record.kind = "internal_monologue";
  EXPECT_EQ(format_gold_sample_line(record), "Internal monologue: Words.");
  record.kind = "Dialogue";  // kinds are case-sensitive
  EXPECT_EQ(format_gold_sample_line(record), "Scene cut: Words.");

  const std::string eighty(80, 'a');
  // Up to 80 characters are kept after trimming. Eighty-one become 79 plus an ellipsis, 80 in all.
  EXPECT_EQ(preview_gold_sample_text(" " + eighty + " "), eighty);
  EXPECT_EQ(preview_gold_sample_text(eighty + "b"), std::string(79, 'a') + "\u2026");
  const std::string burmese = "\u1000";  // one character, three bytes
  std::string long_burmese;
  for (int n = 0; n < 81; ++n) long_burmese += burmese;
  std::string cut;
  for (int n = 0; n < 79; ++n) cut += burmese;
  // Counts characters, not bytes: 81 three-byte characters cut to 79 plus the ellipsis, never
  // splitting a character.
  EXPECT_EQ(preview_gold_sample_text(long_burmese), cut + "\u2026");
}

}  // namespace gold_sample_selection_test
}  // namespace talmosk::db
