/*
 * Tests for the helpers that turn a style proposal into a change to a style bible. Section names
 * resolve to bible keys, a patch is brought to a normal form or rejected with a message, and
 * applying a patch is checked against the separate test of whether it changes a section. Gold
 * samples and rule lines are read out of chat text. Most cases are tables of rows, each traced
 * through the same calls.
 */
#include "proposals/style_proposal_patch.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace talmosk::proposals {
namespace style_proposal_patch_test {

using core::Json;

// An empty mode leaves applyMode out of the patch, so the default chosen by normalization is what
// gets tested.
Json patch(std::string field, std::string text, std::string mode = "") {
  Json value{{"field", std::move(field)}, {"suggestedText", std::move(text)}};
  if (!mode.empty()) value["applyMode"] = std::move(mode);
  return value;
}

TEST(StyleProposalPatch, SectionNamesResolve) {
  // Surrounding spaces are trimmed (" tone "), but case and inner spacing are not forgiven, and
  // the empty name resolves to nothing. Short aliases such as "goldSample" map to the full keys.
  const std::vector<std::pair<std::string, std::optional<std::string>>> rows = {
      {" tone ", "toneRegister"},          {"goldSample", "goldSamples"},
      {"internalMonologue", "internalMonologueRules"}, {"doNotRules", "doNotRules"},
      {"Tone", std::nullopt},              {"tone register", std::nullopt},
      {"DoNotRules", std::nullopt},        {"", std::nullopt},
  };
  for (const auto& [name, key] : rows) EXPECT_EQ(resolve_style_bible_field(name), key) << name;
}

TEST(StyleProposalPatch, NormalFormAndErrors) {
  // The normal form trims suggestedText, adds an empty rationale and applyMode "append", and
  // resolves "genre" to genreReaderExperience.
  EXPECT_EQ(normalize_style_proposal_patch(patch("genre", "  Cosy mystery  ")).value(),
            (Json{{"field", "genreReaderExperience"}, {"suggestedText", "Cosy mystery"}, {"rationale", ""},
                  {"applyMode", "append"}}));
  // Only the exact lowercase "replace" is honoured. Any other mode, including a capitalised or
  // padded one, falls back to "append".
  for (const char* mode : {"Replace", " replace", "overwrite"}) {
    EXPECT_EQ(normalize_style_proposal_patch(patch("tone", "x", mode))->at("applyMode"), "append") << mode;
  }
  struct Row {
    Json patch;
    std::string error;
  };
  // A patch that is not an object fails as a field named "". Text that is only whitespace is
  // refused. goldSamples text that parses as JSON must give each sample a non-blank label, and the
  // array case names the failing index.
  const std::vector<Row> rows = {
      {patch(" Tone ", "x"), "Style proposal field \" Tone \" is not supported."},
      {Json("not an object"), "Style proposal field \"\" is not supported."},
      {patch("tone", "  \n"), "Style proposal suggestedText cannot be empty."},
      {patch("goldSamples", R"({"text":"t"})"), "goldSamples object is missing label."},
      {patch("goldSamples", R"([{"label":"a"},{"label":" "}])"), "goldSamples[1] is missing label."},
  };
  for (const Row& row : rows) {
    // Applying a bad patch fails with the same message as normalizing it, so
    // apply_style_patch_to_bible can be trusted to reject on its own.
    EXPECT_EQ(normalize_style_proposal_patch(row.patch), core::fail(row.error)) << row.patch.dump();
    EXPECT_EQ(apply_style_patch_to_bible(Json::object(), row.patch), core::fail(row.error)) << row.patch.dump();
  }
}

TEST(StyleProposalPatch, ApplyingAndTheChangeTestAgree) {
  struct Row {
    const char* name;
    Json current;  // null: the section is absent
    Json patch;
    Json after;
    bool changes;
  };
  const Json gold = Json::array({Json{{"label", "Warm greeting"}, {"text", "Hi."}, {"note", 1}}});
  // Text sections are replaced whole and compared trimmed. List sections take the patch as rule
  // lines: append adds only lines not already present (compared trimmed), although repeats within
  // the patch itself stay, such as "C" twice. Replace swaps in the new lines. Non-string entries
  // are dropped yet do not count as a change. A gold sample with an existing label is replaced in
  // place, and "[]" or a sample without text changes nothing.
  const std::vector<Row> rows = {
      {"text is replaced, not joined", "Bright", patch("toneRegister", "Quiet narrator"), "Quiet narrator", true},
      {"same text", " Quiet ", patch("tone", "Quiet"), "Quiet", false},
      {"append skips present lines", Json::array({"A", "B"}), patch("doNotRules", "- B\n* C\n\u2022 C"),
       Json::array({"A", "B", "C", "C"}), true},
      {"replace with the same text", Json::array({"A", "B"}), patch("doNotRules", "- B\n* C\n\u2022 C", "replace"),
       Json::array({"B", "C", "C"}), true},
      {"padded rule counts as present", Json::array({"  A  "}), patch("doNotRules", "A"), Json::array({"  A  "}), false},
      {"a string list is replaced by lines", "old", patch("dialogueRules", "x"), Json::array({"x"}), true},
      {"numbers are dropped", Json::array({"a", 3}), patch("dialogueRules", "a"), Json::array({"a"}), false},
      {"subset replaced", Json::array({"a", "b"}), patch("dialogueRules", "a", "replace"), Json::array({"a"}), true},
      {"subset appended", Json::array({"a", "b"}), patch("dialogueRules", "a"), Json::array({"a", "b"}), false},
      {"only bullets append", Json::array({"a"}), patch("narrationRules", "-*"), Json::array({"a"}), false},
      {"only bullets replace", Json::array({"a"}), patch("narrationRules", "-*", "replace"), Json::array(), true},
      {"only bullets replace an empty list", Json::array(), patch("narrationRules", "-*", "replace"), Json::array(),
       false},
      {"same gold sample", gold, patch("goldSamples", "Warm greeting\nHi."), gold, false},
      {"gold sample replaced in place", gold, patch("goldSamples", "Warm greeting\nHello there, friend.\nSee you soon."),
       Json::array({Json{{"label", "Warm greeting"}, {"text", "Hello there, friend.\nSee you soon."}}}), true},
      {"empty gold array", gold, patch("goldSamples", "[]"), gold, false},
      {"gold sample without text is skipped", gold, patch("goldSamples", R"({"label":"New"})"), gold, false},
  };
  for (const Row& row : rows) {
    // Dereferenced without a check, so every row's field must resolve.
    const std::string field = *resolve_style_bible_field(row.patch.at("field").get<std::string>());
    // The "other" member checks that applying a patch carries the rest of the bible over
    // untouched.
    Json bible{{"other", 1}};
    // A null current leaves the section out of the bible, while the change test receives the null
    // itself.
    if (!row.current.is_null()) bible[field] = row.current;
    const auto applied = apply_style_patch_to_bible(bible, row.patch);
    ASSERT_TRUE(applied.has_value()) << row.name << ": " << applied.error();
    EXPECT_EQ(applied->at(field), row.after) << row.name;
    EXPECT_EQ(applied->at("other"), 1) << row.name << ": other members carried";
    EXPECT_EQ(style_patch_changes_bible(row.current, row.patch), row.changes) << row.name;
  }
  // A null bible is treated as an empty object that gains the section.
  EXPECT_EQ(apply_style_patch_to_bible(nullptr, patch("tone", "x")).value(), (Json{{"toneRegister", "x"}}));
  // An unknown field or blank text reports no change instead of an error. The label-less sample
  // object that normalization refuses still counts as a change here.
  EXPECT_FALSE(style_patch_changes_bible(nullptr, patch("nope", "x")));
  EXPECT_FALSE(style_patch_changes_bible(nullptr, patch("tone", " ")));
  EXPECT_TRUE(style_patch_changes_bible(nullptr, patch("goldSamples", R"({"text":"t"})")));
}

TEST(StyleProposalPatch, GoldSamplesFromText) {
  struct Row {
    std::string text;
    std::vector<std::pair<std::string, std::string>> samples;
  };
  // A first line followed by more lines gives label and text. A single line is trimmed and
  // labelled "From chat". JSON objects separated by prose are each read, with labels trimmed but
  // text left as is. Prose before the JSON makes the whole text one sample. A non-string text
  // becomes empty, and a JSON string literal stays plain text.
  const std::vector<Row> rows = {
      {"Warm greeting\nHello there, friend.\nSee you soon.", {{"Warm greeting", "Hello there, friend.\nSee you soon."}}},
      {"  - one line  ", {{"From chat", "- one line"}}},
      {R"({"label":"A","text":"x"} and then {"label":"B","text":" y "})", {{"A", "x"}, {"B", " y "}}},
      {R"(Intro {"label":"A","text":"x"})", {{"From chat", R"(Intro {"label":"A","text":"x"})"}}},
      {R"([{"label":" L ","text":7}])", {{"L", ""}}},
      {"\"just a string\"", {{"From chat", "\"just a string\""}}},
  };
  for (const Row& row : rows) {
    const auto samples = parse_gold_samples(row.text);
    ASSERT_TRUE(samples.has_value()) << row.text;
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& sample : *samples) got.emplace_back(sample.label, sample.text);
    EXPECT_EQ(got, row.samples) << row.text;
  }
}

TEST(StyleProposalPatch, RuleLines) {
  EXPECT_EQ(split_style_rule_lines("  - Keep honorifics\r\n*-\u2022 a\n\t- a\n1. a\n\n"),
            (std::vector<std::string>{"Keep honorifics", "a", "- a", "1. a"}));
}

}  // namespace style_proposal_patch_test
}  // namespace talmosk::proposals
