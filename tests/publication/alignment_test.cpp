// Chapter numbers read from titles, the alignment of studio and admin
// chapters, the answer envelope and the publication run record.
#include "publication/alignment.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "db/run_traces.hpp"
#include "publication/run_record.hpp"
#include "support/command_surface_fixture.hpp"

namespace talmosk::publication {
namespace alignment_test {

using core::Json;

// The table pins how the markers behave. A marker may sit inside a word, so "Which 3" yields 3. A
// number directly after the marker wins over a later bracketed one ("Chapter 2 (12)" is 2). When
// the marker has no digits right after it, the first number that follows is used ("Chapter One
// (12)" is 12, "Chapter (12) 2" is 12). "Chapter" is preferred to an earlier "Episode".
TEST(ChapterNumbers, TitlesGiveTheNumberAfterTheFirstMarkerThatHasOne) {
  struct Case {
    std::string title;
    std::optional<ChapterNumber> number;
  };
  const std::vector<Case> cases = {
      {"Chapter 12", 12},
      {"Ch. 12", 12},
      {"CH 7", 7},
      {"Episode 3", 3},
      {"chapter12", 12},
      {"Chapter 007", 7},
      {"Chapter One (12)", 12},
      {"Chapter (a) 3", 3},
      {"Chapter One, Part 2", 2},
      {"Chapter 2 (12)", 2},
      {"Chapter (12) 2", 12},
      {"Chapter ( 12) 2", 12},
      {"Chapter 5: Episode 2", 5},
      {"Episode 3 Chapter 9", 9},
      {"Which 3", 3},
      {"  \xC3\x87HAPTER 4  ", std::nullopt},  // "ÇHAPTER": no marker once lower-cased
      {"\xE1\xBA\x9E Chapter 6", 6},          // capital sharp s lower-cases to a longer sequence
      {"Chapter 0", std::nullopt},
      {"Chapter One", std::nullopt},
      {"Prologue", std::nullopt},
      {"12", std::nullopt},
      {"12. Dawn", std::nullopt},
      {"Chapter \xE1\x81\x81\xE1\x81\x82", std::nullopt},  // Burmese digits only
      {"Chapter 99999999999999999999", std::nullopt},
      {"Chapter 9223372036854775807", 9223372036854775807},
      {"Chapter 00000000000000000000001", 1},
      {"", std::nullopt},
  };
  // Each failure is labelled with its title, since the table has no case names.
  for (const Case& c : cases) EXPECT_EQ(parse_chapter_number_from_title(c.title), c.number) << c.title;
}

// The rows' statuses and admin ids, and the warning messages, of one alignment.
struct Outline {
  // One entry per result row, in row order, as "status:source" with ":<dumped admin id>" appended
  // when the row has an admin id.
  std::vector<std::string> rows;
  // Only the warnings' message texts, in the order the result lists them.
  std::vector<std::string> warnings;
  // The defaulted equality compares both vectors element by element, so order and duplicates both
  // matter.
  bool operator==(const Outline&) const = default;
};

Outline outline(const Json& result) {
  Outline o;
  for (const Json& row : result.at("rows")) {
    std::string text = row.at("status").get<std::string>() + ":" + row.at("source").get<std::string>();
    // `dump()` keeps the JSON form of the id, so a string id appears quoted ("\"t3\"") and a
    // numeric one bare (7). That lets the expectations tell the two apart.
    if (row.contains("adminChapterId")) text += ":" + row.at("adminChapterId").dump();
    o.rows.push_back(text);
  }
  for (const Json& w : result.at("warnings")) o.warnings.push_back(w.at("message").get<std::string>());
  return o;
}

// Builds studio chapters s1..sN with orders 1..N, so row i of an alignment belongs to the studio
// chapter of order i.
Json studio(int count) {
  Json list = Json::array();
  for (int i = 1; i <= count; ++i) list.push_back({{"id", "s" + std::to_string(i)}, {"order", i}});
  return list;
}

TEST(Alignment, RowsMatchByNumberAndFlagAmbiguityConflictsAndDuplicates) {
  struct Case {
    const char* name;
    Json studio;
    Json admin;
    // One row per studio chapter, in studio order. The empty-studio case shows that warnings can
    // appear even when there are no rows.
    Outline expected;
  };
  // In "title number wins over order", t3 has order 7 but the title "Chapter 3". It lands on the
  // third of seven rows with source order_title, and row 7 stays missing. In "order when the title
  // has no number", only p's integer order 4 matches. The order 0 and the float 2.0 match nothing.
  const std::vector<Case> cases = {
      {"empty studio list still reports duplicates", Json::array(),
       Json::parse(R"([{"adminChapterId":"a","order":1},{"adminChapterId":" a ","order":2}])"),
       {{}, {"Admin snapshot includes duplicate chapter id a.", "Admin snapshot includes duplicate chapter id a."}}},
      {"empty admin list", studio(2), Json::array(), {{"missing:none", "missing:none"}, {}}},
      {"title number wins over order", studio(7),
       Json::parse(R"([{"adminChapterId":"t3","title":"Chapter 3","order":7}])"),
       {{"missing:none", "missing:none", "matched:order_title:\"t3\"", "missing:none", "missing:none",
         "missing:none", "missing:none"},
        {}}},
      {"order when the title has no number", studio(4),
       Json::parse(R"([{"adminChapterId":"p","title":"Prologue","order":4},
                       {"adminChapterId":"z","title":"Prologue","order":0},
                       {"adminChapterId":"f","title":"Prologue","order":2.0}])"),
       {{"missing:none", "missing:none", "missing:none", "matched:order:\"p\""}, {}}},
      {"ambiguous number", studio(2),
       Json::parse(R"([{"adminChapterId":"x","title":"Chapter 2"},{"adminChapterId":"y","title":"Ch. 2"}])"),
       {{"missing:none", "ambiguous:order_title"}, {}}},
      {"two studio chapters claim one admin chapter",
       Json::parse(R"([{"id":"s1","order":5},{"id":"s2","order":5}])"),
       Json::parse(R"([{"adminChapterId":"a","title":"Chapter 5"}])"),
       {{"conflict:order_title:\"a\"", "conflict:order_title:\"a\""},
        {"Admin chapter a is mapped to more than one Studio chapter.",
         "Admin chapter a is mapped to more than one Studio chapter."}}},
      {"one id under two numbers", studio(2),
       Json::parse(R"([{"adminChapterId":"a","order":1},{"adminChapterId":"a","order":2}])"),
       {{"conflict:order:\"a\"", "conflict:order:\"a\""},
        {"Admin snapshot includes duplicate chapter id a.", "Admin snapshot includes duplicate chapter id a.",
         "Admin chapter a is mapped to more than one Studio chapter.",
         "Admin chapter a is mapped to more than one Studio chapter."}}},
      {"non-string ids are copied and never counted", studio(2),
       Json::parse(R"([{"adminChapterId":7,"order":1},{"adminChapterId":7,"order":2}])"),
       {{"matched:order:7", "matched:order:7"}, {}}},
      {"zero and negative studio orders find nothing", Json::parse(R"([{"order":0},{"order":-3}])"),
       Json::parse(R"([{"adminChapterId":"a","order":1}])"), {{"missing:none", "missing:none"}, {}}},
  };
  // Two admin chapters both numbered 2 leave studio row 2 ambiguous, with no admin id. "a" and " a
  // " count as duplicates, with one warning per occurrence. One admin id reached by two studio
  // rows marks both rows conflict and warns once per row. Numeric ids match but never take part in
  // duplicate or conflict counting.
  for (const Case& c : cases) {
    EXPECT_EQ(outline(align_studio_admin_chapters({{"studioChapters", c.studio}, {"adminChapters", c.admin}})),
              c.expected)
        << c.name;
  }
}

TEST(Alignment, RowsCarryTheStudioDefaultsAndTheAdminValuesUnchanged) {
  // The studio list mixes a padded id, a non-object entry, and a blank title with a float order.
  // The second admin entry has no id at all.
  const Json result = align_studio_admin_chapters(
      {{"studioChapters", Json::parse(R"([{"id":" s1 ","title":"One"},"not an object",{"title":"  ","order":2.0}])")},
       {"adminChapters", Json::parse(R"([{"adminChapterId":" a ","title":"Chapter 1","order":7.0},
                                         {"title":" Ch 3 "}])")}});
  const Json& rows = result.at("rows");
  // Studio values are trimmed or defaulted: " s1 " becomes "s1" and the order comes from position.
  // Admin values keep their spacing (" a "). The float admin order 7.0 is reported as 0, and the
  // match still comes from "Chapter 1".
  EXPECT_EQ(rows[0], (Json{{"studioChapterId", "s1"}, {"studioTitle", "One"}, {"studioOrder", 1},
                           {"adminChapterId", " a "}, {"adminTitle", "Chapter 1"}, {"adminOrder", 0},
                           {"source", "order_title"}, {"status", "matched"}, {"confirmed", true},
                           {"warnings", Json::array()}}));
  // The non-object studio entry still yields a row, with an empty id and the default title for its
  // position.
  EXPECT_EQ(rows[1]["studioTitle"], "Chapter 2");
  EXPECT_EQ(rows[1]["studioChapterId"], "");
  // A blank title and the float order 2.0 are both ignored, so the third entry takes position 3
  // for its title and order.
  EXPECT_EQ(rows[2]["studioTitle"], "Chapter 3");
  EXPECT_EQ(rows[2]["studioOrder"], 3);
  // The id-less admin chapter still matches row 3 through " Ch 3 " and counts as confirmed, with a
  // null id and its untrimmed title.
  EXPECT_EQ(rows[2]["adminChapterId"], nullptr);
  EXPECT_EQ(rows[2]["adminTitle"], " Ch 3 ");
  EXPECT_EQ(rows[2]["confirmed"], true);
  // With both lists absent, the result is an empty envelope, not an error.
  EXPECT_EQ(align_studio_admin_chapters(Json::object()), (Json{{"rows", Json::array()}, {"warnings", Json::array()}}));
}

TEST(PublicationEnvelope, RepliesBecomeSuccessObjectsOrErrors) {
  struct Case {
    Json reply;
    // An empty value means an error is expected, and `error` holds its exact text.
    std::optional<Json> value;
    std::string error;
  };
  // An object without success gains success true, and a non-boolean success such as "yes" is kept
  // and accepted. With success false, a blank error falls through to the trimmed detail, then to
  // "Request failed.". Arrays, strings and null are refused as invalid payloads.
  const std::vector<Case> cases = {
      {{{"a", 1}}, Json{{"a", 1}, {"success", true}}, ""},
      {{{"success", "yes"}}, Json{{"success", "yes"}}, ""},
      {{{"success", true}, {"x", 2}}, Json{{"success", true}, {"x", 2}}, ""},
      {{{"success", false}, {"error", "  "}, {"detail", " why "}}, std::nullopt, "why"},
      {{{"success", false}}, std::nullopt, "Request failed."},
      {Json::array(), std::nullopt, std::string(kInvalidWorkerPayload)},
      {Json("x"), std::nullopt, std::string(kInvalidWorkerPayload)},
      {Json(), std::nullopt, std::string(kInvalidWorkerPayload)},
  };
  for (const Case& c : cases) {
    // The result holds either the normalized object or an error string, read through `error()`.
    auto answer = normalize_publication_result(c.reply);
    if (c.value) {
      ASSERT_TRUE(answer) << c.reply.dump();
      EXPECT_EQ(*answer, *c.value);
    } else {
      ASSERT_FALSE(answer) << c.reply.dump();
      EXPECT_EQ(answer.error(), c.error);
    }
  }
  // A snapshot reply that reports a failure of itself is refused with its text.
  EXPECT_EQ(reported_failure_text({{"ok", false}, {"error", " gone "}}), "gone");
  // Both an "ok" false and a "success" false count as a reported failure, with error or detail
  // trimmed.
  EXPECT_EQ(reported_failure_text({{"success", false}, {"detail", "why"}}), "why");
  EXPECT_EQ(reported_failure_text({{"ok", false}}), "Request failed.");
  // Only a boolean false counts. The string "false" and a reply with no flag report nothing.
  EXPECT_EQ(reported_failure_text({{"ok", "false"}, {"novel", Json::object()}}), std::nullopt);
  EXPECT_EQ(reported_failure_text({{"novel", Json::object()}}), std::nullopt);
  // Worked: 250 - 100 = 150. A start after the end clamps to 0, and an unparsable start yields the
  // end value 250.
  EXPECT_EQ(elapsed_ms_between("100", "250"), 150);
  EXPECT_EQ(elapsed_ms_between("300", "250"), 0);
  EXPECT_EQ(elapsed_ms_between("x", "250"), 250);
  // The true difference here exceeds the int64 range, and the expected result is 0.
  EXPECT_EQ(elapsed_ms_between("-9223372036854775808", "9223372036854775807"), 0);
}

class PublicationRunRecord : public testing::CommandSurfaceTest {
 protected:
  // Records one trace for project p1 with a fixed creation time, then checks that the run id is
  // "deliver-" plus the operation plus the pinned clock time. It reads back the only stored row.
  Json recorded(const Json& plan, const Json& result, std::optional<std::int64_t> duration = std::nullopt) {
    auto run_id = record_publication_run_trace(**db_, "p1", plan, "build_package", result, "1699999999000", duration);
    EXPECT_TRUE(run_id) << run_id.error();
    EXPECT_EQ(*run_id, std::string("deliver-build_package-") + testing::kPinnedTime);
    auto rows = db::query_run_traces(**db_, "p1", 10);
    EXPECT_TRUE(rows && rows->size() == 1);
    // Returns null Json when nothing was stored, so later field checks fail instead of
    // dereferencing an empty list.
    return rows && !rows->empty() ? rows->front() : Json();
  }
};

TEST_F(PublicationRunRecord, StatusProviderAndPackageIdComeFromThePlanAndResult) {
  // The validation's ok false makes the run blocked even though the response says ok. The negative
  // duration -5 is stored as 0.
  const Json row = recorded({{"destinationId", " epub "}}, {{"validation", {{"ok", false}}}, {"response", {{"ok", true}}}},
                            -5);
  EXPECT_EQ(row["status"], "blocked");
  // The provider is the plan's destinationId as given, untrimmed.
  EXPECT_EQ(row["providerId"], " epub ");
  EXPECT_EQ(row["task"], "deliver");
  EXPECT_EQ(row["modelId"], "build_package");
  EXPECT_EQ(row["chapterId"], nullptr);
  EXPECT_EQ(row["promptVersion"], "publish-plan:v1");
  EXPECT_EQ(row["createdAt"], "1699999999000");
  // updatedAt comes from the pinned clock, while createdAt is the value passed in.
  EXPECT_EQ(row["updatedAt"], testing::kPinnedTime);
  EXPECT_EQ(row["metadata"], (Json{{"ok", false}, {"operation", "build_package"},
                                   {"publishPlan", {{"destinationId", " epub "}}}, {"packageId", nullptr},
                                   {"durationMs", 0}}));

  struct Case {
    Json plan;
    Json result;
    std::string status;
    std::string provider;
    Json package_id;
  };
  // A non-string destinationId gives provider "unknown", and a non-object plan (false) is
  // tolerated. A package whose id key is present but null keeps packageId null despite an
  // importId. A package without an id key falls back to the response's importId.
  const std::vector<Case> cases = {
      {Json::object(), Json::object(), "completed", "unknown", nullptr},
      {{{"destinationId", 4}}, {{"validation", {{"ok", "no"}}}, {"response", {{"ok", false}}}}, "blocked", "unknown",
       nullptr},
      {false, {{"package", {{"id", nullptr}}}, {"response", {{"importId", "imp"}}}}, "completed", "unknown", nullptr},
      {Json::object(), {{"package", {{"name", "x"}}}, {"response", {{"importId", "imp"}}}}, "completed", "unknown",
       "imp"},
      {Json::object(), {{"package", {{"id", "pk"}}}}, "completed", "unknown", "pk"},
  };
  for (const Case& c : cases) {
    const Json again = recorded(c.plan, c.result);
    EXPECT_EQ(again["status"], c.status) << c.result.dump();
    EXPECT_EQ(again["providerId"], c.provider) << c.plan.dump();
    EXPECT_EQ(again["metadata"]["packageId"], c.package_id) << c.result.dump();
    // With no duration passed, metadata has no durationMs key at all, not even 0.
    EXPECT_FALSE(again["metadata"].contains("durationMs"));
  }
}

}  // namespace alignment_test
}  // namespace talmosk::publication
