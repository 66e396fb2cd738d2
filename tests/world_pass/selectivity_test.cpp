/*
 * Checks the keep, warn or drop verdict given to extracted entries, and the warning written into a
 * review row for a thin term. The verdict table feeds each JSON entry through
 * classify_extraction_selectivity and compares the verdict's name.
 */
#include <gtest/gtest.h>

#include <string>

#include "world_pass/selectivity.hpp"

namespace talmosk::world_pass {
namespace selectivity_test {

using core::Json;

// The text that follows the quoted name and " — " in a thin-term warning.
constexpr const char* kThin =
    "Thin glossary-style term with no relationship or lore — review before accept; reject if it has only one obvious "
    "translation.";

// Only the exact lowercase type "term" is judged, so "Term" and characters are kept. Common words
// and blank names are dropped, and other bare terms warn. Relationship rows differ in outcome by
// content: " ally of Mira " and Burmese text keep, "ally of Tom" warns, and any relationships
// array keeps. The two description rows differ only in surrounding spaces and a final period, yet
// one warns and the other keeps.
TEST(ExtractionSelectivity, DecisionsByTypeNameAndLore) {
  const std::pair<const char*, const char*> rows[] = {
      {R"({"type":"character","canonicalName":"Server"})", "keep"},
      {R"({"type":"Term","canonicalName":"Server"})", "keep"},
      {R"({"type":"term","canonicalName":"Observer"})", "drop"},
      {R"({"type":"term","canonicalName":"E-Mail Client"})", "warn"},
      {R"({"type":"term","canonicalName":"   "})", "drop"},
      {R"({"type":"term","canonicalName":"WiFi Router"})", "drop"},
      {R"({"type":"term","canonicalName":"Valdren"})", "warn"},
      {R"({"type":"term","canonicalName":"the old salt road of the north"})", "warn"},
      {R"({"type":"term","canonicalName":"Valdren","relationship":" ally of Mira "})", "keep"},
      {R"({"type":"term","canonicalName":"Valdren","relationship":"ally of Tom"})", "warn"},
      {R"({"type":"term","canonicalName":"Valdren","relationship":"မဟာမိတ်"})", "keep"},
      {R"({"type":"term","canonicalName":"Valdren","relationships":[""]})", "keep"},
      {R"({"type":"term","canonicalName":"Valdren","description":"  A salt-road toll once paid in river pearls then  "})", "warn"},
      {R"({"type":"term","canonicalName":"Valdren","description":"A salt-road toll once paid in river pearls then. "})", "keep"},
      {R"({})", "keep"},
  };
  for (const auto& [entry, decision] : rows) {
    EXPECT_EQ(selectivity_decision_name(classify_extraction_selectivity(Json::parse(entry))), decision) << entry;
  }
}

// The same message is appended to harness.warnings and, as a warning issue with code
// "world.extract.obvious_term", to harness.issues. Neither harness.ok nor the row status changes.
TEST(ExtractionSelectivity, ThinTermWarningGoesToBothLists) {
  Json row = Json::parse(R"({"status":"pending","entry":{"canonicalName":"Mira","type":"term"},"harness":{"ok":true,"warnings":[]}})");
  annotate_thin_term_row(row);
  const std::string message = std::string("\"Mira\" — ") + kThin;
  EXPECT_EQ(row["harness"]["warnings"], Json::array({message}));
  EXPECT_EQ(row["harness"]["issues"],
            Json::array({{{"code", "world.extract.obvious_term"}, {"severity", "warning"}, {"message", message}}}));
  EXPECT_EQ(row["harness"]["ok"], true);
  EXPECT_EQ(row["status"], "pending");
  // A row without a harness gets no harness created for the warning.
  Json no_harness = Json::parse(R"({"entry":{"canonicalName":"Mira"}})");
  annotate_thin_term_row(no_harness);
  EXPECT_FALSE(no_harness.contains("harness"));
}

}  // namespace selectivity_test
}  // namespace talmosk::world_pass
