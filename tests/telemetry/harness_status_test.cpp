// The blocked / warnings tests over a translation result.
#include "telemetry/harness_status.hpp"

#include <gtest/gtest.h>

namespace talmosk::telemetry {
namespace harness_status_test {

using core::Json;

// Builds a successful translation result with the parsed text under "debug", so each case only has
// to spell out its debug sections; every string passed in must therefore be a whole JSON object.
Json result(std::string_view debug) {
  Json parsed = {{"ok", true}, {"debug", Json::parse(debug)}};
  return parsed;
}

// A member fragment rather than a whole object: cases wrap it in braces. A "revisionTaskPrompt"
// entry in sectionsUsed marks the run as a revision, even with a number among the entries (checked
// at the end of the last test).
constexpr std::string_view kRevision = R"("prompt": {"debug": {"sectionsUsed": ["base", 3, "revisionTaskPrompt"]}})";

// Cases pin the precedence: an issues array, even an empty one, decides over the severity count
// for "harness", while an empty "outputHarness" array falls back to its count; only whole
// non-negative counts block, so 2.0 and -1 count nothing.
TEST(HarnessStatus, BlockedWhenNotOkOrAnyBlockingFindingCounts) {
  struct Case {
    const char* name;
    Json result;
    bool blocked;
  };
  // Copied into a std::string so the cases below can join it to literals with +.
  const std::string revision(kRevision);
  // On a revision run an H_PRMT_SOURCE_MISSING issue alone does not block but any other issue
  // beside it does, and the output harness is read from "revision.outputHarness" instead of the
  // top-level one.
  const Case cases[] = {
      {"clean", result("{}"), false},
      {"not ok", {{"ok", false}}, true},
      {"ok missing", Json::object(), true},
      {"ok as text", {{"ok", "true"}}, true},
      {"prompt issue", result(R"({"harness": {"issues": [{"code": "X"}]}})"), true},
      {"empty issues do not fall back",
       result(R"({"harness": {"issues": [], "severity": {"errors": 3}}})"), false},
      {"severity count without array", result(R"({"harness": {"severity": {"errors": 2}}})"), true},
      {"fractional count", result(R"({"harness": {"severity": {"errors": 2.0}}})"), false},
      {"negative count", result(R"({"harness": {"severity": {"errors": -1}}})"), false},
      {"output harness empty array falls back",
       result(R"({"outputHarness": {"issues": [], "severity": {"errors": 1}}})"), true},
      {"revision step issue", result(R"({"revision": {"issues": [1]}})"), true},
      {"source missing on a revision",
       result("{" + revision + R"(, "harness": {"issues": [{"code": "H_PRMT_SOURCE_MISSING"}]}})"), false},
      {"source missing without the revision section",
       result(R"({"harness": {"issues": [{"code": "H_PRMT_SOURCE_MISSING"}]}})"), true},
      {"other issue on a revision",
       result("{" + revision + R"(, "harness": {"issues": [{"code": "H_PRMT_SOURCE_MISSING"}, {}]}})"), true},
      {"revision reads the revision's output harness",
       result("{" + revision + R"(, "outputHarness": {"issues": [1]}})"), false},
      {"revision output harness issue",
       result("{" + revision + R"(, "revision": {"outputHarness": {"issues": [1]}}})"), true},
  };
  // Streaming the case name identifies which row failed.
  for (const Case& c : cases) EXPECT_EQ(summarize_output_harness_issues(c.result), c.blocked) << c.name;
}

// Warnings come from a non-empty warnings array or a warnings count in any section; unlike
// blocking, "ok": false alone raises none.
TEST(HarnessStatus, WarningsFromAnySection) {
  struct Case {
    const char* name;
    Json result;
    bool warned;
  };
  const Case cases[] = {
      {"clean", result("{}"), false},
      {"prompt warning", result(R"({"harness": {"warnings": ["w"]}})"), true},
      {"prompt warning count", result(R"({"harness": {"severity": {"warnings": 1}}})"), true},
      {"output warning count", result(R"({"outputHarness": {"warnings": [], "severity": {"warnings": 4}}})"), true},
      {"revision warning on a plain run", result(R"({"revision": {"warnings": ["w"]}})"), true},
      {"not ok alone", {{"ok", false}}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(summarize_output_harness_warnings(c.result), c.warned) << c.name;
}

// 18446744073709551615 is 2^64−1, beyond the signed 64-bit range, so it counts as zero instead of
// a huge finding count. The paths are key lists from the result's root.
TEST(HarnessStatus, CountsAboveTheSignedRangeCountNothing) {
  const Json huge = result(R"({"harness": {"severity": {"errors": 18446744073709551615}}})");
  EXPECT_EQ(count_harness_findings(huge, {"debug", "harness", "issues"}, {"debug", "harness", "severity", "errors"}),
            0u);
  EXPECT_TRUE(revision_prompt_used(result("{" + std::string(kRevision) + "}")));
}

}  // namespace harness_status_test
}  // namespace talmosk::telemetry
