/*
 * Checks how proposals are pulled out of an assistant reply. capture_proposals_from_reply returns
 * a proposalCapture with style, metadata and world lists, an optional worldExtract suggestion, and
 * the displayText left for the user. The item readers turn single JSON items into style, metadata
 * or world proposals. has_promotable_proposal decides whether a parsed value holds something to
 * promote, parse_json_lenient repairs near-JSON, and detect_proposal_talk flags replies that speak
 * of proposals. Most tests are tables of reply text or item JSON against expected counts and
 * values, and the last test feeds deeply nested and invalid UTF-8 input.
 */
#include "chat_harness/proposal_capture.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chat_harness/proposal_items.hpp"
#include "chat_harness/world_extract.hpp"
#include "proposals/metadata_proposal_patch.hpp"

namespace talmosk::chat_harness {
namespace proposal_capture_test {

using core::Json;

// A complete style item; its captured form is kStyleProposal.
const std::string kStyleItem = R"({"kind":"style","field":"toneRegister","suggestedText":"Quiet and wry.","rationale":"Matches chapter 2."})";
// A world patch aimed at entry e1; it is captured as a world proposal and counts as promotable.
const std::string kWorldPatchItem = R"({"kind":"world_patch","targetEntryId":"e1","patch":{"notes":"n"}})";

// Wraps a body in a fenced block; the tag parameter lets rows try a tag other than lowercase json.
std::string fence(const std::string& body, const std::string& tag = "json") { return "```" + tag + "\n" + body + "\n```"; }

// The kind key is dropped, while field, text and rationale keep their values.
const Json kStyleProposal{{"field", "toneRegister"}, {"suggestedText", "Quiet and wry."}, {"rationale", "Matches chapter 2."}};

TEST(ProposalCapture, CandidateTiersAndDisplayText) {
  struct Row {
    const char* name;
    std::string reply;
    bool strict = false;
    std::size_t styles = 0;
    std::size_t worlds = 0;
    std::string display;
  };
  // This prose stays in displayText when a captured block is removed, unless strict display swaps
  // it for the summary.
  const std::string prose = "Here is my take on the tone.";
  // A cleanly parsed json block is removed from the display, and an identical second block is
  // captured once. Blocks that parse only through repair or a wider search (a trailing comma, a
  // proposals wrapper, the JSON tag in capitals, an unclosed fence) are captured but left visible.
  // A plain code fence stays, bare JSON after a block is not read, and two world items for one
  // entry collapse to one. A lead-in line about JSON is always dropped, but a proposal heading
  // only when something was captured.
  const std::vector<Row> rows = {
      {.name = "empty reply", .reply = "", .display = ""},
      {.name = "prose and a block", .reply = prose + "\n\n" + fence(kStyleItem), .styles = 1, .display = prose},
      {.name = "strict shows the summary", .reply = prose + "\n\n" + fence(kStyleItem), .strict = true, .styles = 1,
       .display = "Style Bible \u2014 Tone & register: Matches chapter 2."},
      {.name = "the same block twice", .reply = prose + "\n" + fence(kStyleItem) + "\n" + fence(kStyleItem), .styles = 1,
       .display = prose},
      {.name = "trailing comma is captured but stays shown",
       .reply = prose + "\n" + fence(R"({"kind":"style","field":"tone","suggestedText":"x",})"), .styles = 1,
       .display = prose + "\n" + fence(R"({"kind":"style","field":"tone","suggestedText":"x",})")},
      {.name = "a proposals wrapper is captured but stays shown",
       .reply = prose + "\n" + fence(R"({"proposals":[)" + kStyleItem + "]}"), .styles = 1,
       .display = prose + "\n" + fence(R"({"proposals":[)" + kStyleItem + "]}")},
      {.name = "JSON in capitals falls to the outer braces", .reply = prose + "\n" + fence(kStyleItem, "JSON"), .styles = 1,
       .display = prose + "\n" + fence(kStyleItem, "JSON")},
      {.name = "an unclosed fence at the end", .reply = prose + "\n```json\n" + kStyleItem, .styles = 1,
       .display = prose + "\n```json\n" + kStyleItem},
      {.name = "code block then proposal block",
       .reply = "Try this:\n```\nint x = 1;\n```\n" + fence(kWorldPatchItem), .worlds = 1,
       .display = "Try this:\n```\nint x = 1;\n```"},
      {.name = "bare JSON after a block is not read",
       .reply = fence(kStyleItem) + "\nAlso " + R"({"kind":"world","entry":{"canonicalName":"Mira"}})", .styles = 1,
       .display = R"(Also {"kind":"world","entry":{"canonicalName":"Mira"}})"},
      {.name = "two world items of one entry",
       .reply = fence(R"([{"kind":"world","entry":{"canonicalName":"Mira"},"rationale":"a"},)"
                      R"({"kind":"world","entry":{"canonicalName":"Mira"},"rationale":"b"}])"),
       .worlds = 1, .display = "World Bible \u2014 Mira proposal captured."},
      {.name = "lead-in line without JSON is removed", .reply = "Here are the proposals in JSON\nNothing yet.",
       .display = "Nothing yet."},
      {.name = "Burmese lead-in line", .reply = "\u1021\u1006\u102D\u102F\u1015\u103C\u102F\u1001\u103B\u1000\u103A JSON\n" + fence(kStyleItem),
       .styles = 1, .display = "Style Bible \u2014 Tone & register: Matches chapter 2."},
      {.name = "heading removed only when captured", .reply = "## Style Bible proposal:\n" + fence(kStyleItem) + "\nDone.",
       .styles = 1, .display = "Done."},
      {.name = "heading kept without a capture", .reply = "## Style Bible proposal:\nNothing to add.",
       .display = "## Style Bible proposal:\nNothing to add."},
  };
  for (const Row& row : rows) {
    const Json result = capture_proposals_from_reply(row.reply, row.strict);
    const Json& capture = result.at("proposalCapture");
    EXPECT_EQ(capture.at("style").size(), row.styles) << row.name;
    EXPECT_EQ(capture.at("world").size(), row.worlds) << row.name;
    // None of these replies holds a metadata item or a world-extract marker, so the metadata list
    // stays empty and worldExtract stays absent.
    EXPECT_TRUE(capture.at("metadata").empty()) << row.name;
    EXPECT_FALSE(capture.contains("worldExtract")) << row.name;
    EXPECT_EQ(result.at("displayText"), row.display) << row.name;
  }
  // Checks the captured item itself, not just the count.
  EXPECT_EQ(capture_proposals_from_reply(fence(kStyleItem), false).at("proposalCapture").at("style")[0], kStyleProposal);
}

TEST(ProposalCapture, WorldExtractSuggestions) {
  struct Row {
    const char* name;
    std::string reply;
    Json suggestion;  // null: none
    std::string display;
  };
  // A suggestion follows its marker as one flat JSON object, and a nested object stops the parse.
  // A chapterIds string instead of an array drops the suggestion, though the marker text is still
  // removed. Only string ids survive, and absent lists become empty arrays. The marker matches in
  // any case, with or without inner spaces. Of two markers only the first suggestion is kept while
  // both are removed, and a sentence after the object leaves with the marker.
  const std::vector<Row> rows = {
      {"ids after a blank line", "Worth a pass.\n\n<!-- tal-mosk:world-extract-suggestion -->\n{\"chapterIds\":[\"ch-3\",\"ch-4\"],\"hints\":[]}",
       Json{{"chapterIds", {"ch-3", "ch-4"}}, {"hints", Json::array()}}, "Worth a pass."},
      {"ids as a string", "A\n<!-- tal-mosk:world-extract-suggestion -->\n{\"chapterIds\":\"ch-3\"}\n\nB", nullptr, "A\n\nB"},
      {"only string ids kept", "<!--tal-mosk:world-extract-suggestion-->{\"chapterIds\":[3,\"4\"]}",
       Json{{"chapterIds", {"4"}}, {"hints", Json::array()}}, ""},
      {"nested object does not parse", "<!-- tal-mosk:world-extract-suggestion -->{\"x\":{\"y\":1},\"chapterIds\":[\"a\"]}",
       nullptr, ""},
      {"capitals without spaces", "<!--TAL-MOSK:WORLD-EXTRACT-SUGGESTION-->{\"hints\":[\"names\"]}\n\nAfter.",
       Json{{"chapterIds", Json::array()}, {"hints", {"names"}}}, "After."},
      {"two markers", "<!-- tal-mosk:world-extract-suggestion -->{\"hints\":[\"one\"]}\n\nMid.\n\n"
                      "<!-- tal-mosk:world-extract-suggestion -->{\"hints\":[\"two\"]}\n\nEnd.",
       Json{{"chapterIds", Json::array()}, {"hints", {"one"}}}, "Mid.\n\nEnd."},
      {"closing sentence goes with the marker", "Lead.\n\n<!-- tal-mosk:world-extract-suggestion -->\n{\"hints\":[\"h\"]}\nThanks!",
       Json{{"chapterIds", Json::array()}, {"hints", {"h"}}}, "Lead."},
      {"marker alone", "Lead.\n<!-- tal-mosk:world-extract-suggestion -->", nullptr, "Lead."},
  };
  for (const Row& row : rows) {
    const Json result = capture_proposals_from_reply(row.reply, false);
    const Json& capture = result.at("proposalCapture");
    // A null expectation means the worldExtract key must be absent, not present as null.
    if (row.suggestion.is_null()) {
      EXPECT_FALSE(capture.contains("worldExtract")) << row.name;
    } else {
      EXPECT_EQ(capture.value("worldExtract", Json()), row.suggestion) << row.name;
    }
    EXPECT_EQ(result.at("displayText"), row.display) << row.name;
  }
}

TEST(ProposalCapture, ItemReaders) {
  struct Row {
    const char* name;
    Json item;
    Json style;     // null: none
    Json metadata;  // null: none
    Json world;     // the list
  };
  // No kind is given, so the style reader goes by the field alone and fills rationale with an
  // empty string. The rows also show tone mapped to toneRegister and narration to narrationRules.
  const Json tone{{"field", "toneRegister"}, {"suggestedText", "A calm voice."}};
  // An item marked metadata is never read as style, and blank suggested text refuses a style item.
  // Metadata fields are trimmed, may lack text, and exclude protected names such as status.
  // rewrite true adds applyMode replace, but any applyMode present decides, and an unrecognised
  // one such as Replace is dropped. Inside patch, the field and text come from the patch, while
  // rationale and applyMode come from the outer item.
  const std::vector<Row> rows = {
      {"style without kind", tone,
       Json{{"field", "toneRegister"}, {"suggestedText", "A calm voice."}, {"rationale", ""}}, nullptr, Json::array()},
      {"style item marked metadata", Json{{"kind", "metadata"}, {"field", "toneRegister"}, {"suggestedText", "x"}}, nullptr,
       nullptr, Json::array()},
      {"blank suggested text", Json{{"kind", "style"}, {"field", "tone"}, {"suggestedText", "   "}}, nullptr, nullptr,
       Json::array()},
      {"metadata without text", Json{{"kind", "metadata"}, {"field", " genre "}}, nullptr,
       Json{{"field", "genre"}, {"suggestedText", ""}, {"rationale", ""}}, Json::array()},
      {"protected metadata field", Json{{"kind", "metadata"}, {"field", "status"}, {"suggestedText", "x"}}, nullptr, nullptr,
       Json::array()},
      {"rewrite true", Json{{"field", "tone"}, {"suggestedText", "x"}, {"rewrite", true}},
       Json{{"field", "toneRegister"}, {"suggestedText", "x"}, {"rationale", ""}, {"applyMode", "replace"}}, nullptr,
       Json::array()},
      {"capital Replace hides rewrite", Json{{"field", "tone"}, {"suggestedText", "x"}, {"applyMode", "Replace"}, {"rewrite", true}},
       Json{{"field", "toneRegister"}, {"suggestedText", "x"}, {"rationale", ""}}, nullptr, Json::array()},
      {"patch scope", Json{{"kind", "style"}, {"rationale", "top"}, {"applyMode", "append"},
                           {"patch", {{"field", "narration"}, {"suggestedText", " y "}, {"rationale", "in"}, {"applyMode", "replace"}}}},
       Json{{"field", "narrationRules"}, {"suggestedText", " y "}, {"rationale", "top"}, {"applyMode", "append"}}, nullptr,
       Json::array()},
      {"world entry array", Json{{"kind", "world"}, {"entry", {Json{{"name", "Mira"}}, "plain", Json{{"name", "Oda"}, {"type", "place"}}}}},
       nullptr, nullptr,
       Json::array({Json{{"entry", {{"name", "Mira"}, {"canonicalName", "Mira"}, {"naming", {{"sourceForms", {"Mira"}}}}}}},
                    Json{{"entry", {{"name", "Oda"}, {"type", "place"}, {"canonicalName", "Oda"}, {"naming", {{"sourceForms", {"Oda"}}}}}}}})},
      {"world patch by entryId", Json{{"kind", "world_patch"}, {"entryId", "e1"}, {"patch", {{"notes", "n"}}}},
       nullptr, nullptr,
       Json::array({Json{{"entry", {{"notes", "n"}, {"id", "e1"}, {"canonicalName", ""}, {"naming", {{"sourceForms", Json::array()}}}}},
                         {"targetEntryId", "e1"}}})},
      {"world patch with a blank target", Json{{"kind", "world_patch"}, {"targetEntryId", "  "}, {"entryId", "e1"}}, nullptr,
       nullptr, Json::array()},
      {"bare named item", Json{{"kind", "world"}, {"name", "  Mira "}, {"type", "character"}, {"rationale", "seen"}}, nullptr,
       nullptr,
       Json::array({Json{{"entry", {{"name", "  Mira "}, {"type", "character"}, {"canonicalName", "Mira"},
                                    {"naming", {{"sourceForms", {"Mira"}}}}}},
                         {"rationale", "seen"}}})},
      {"null canonical name", Json{{"canonicalName", nullptr}, {"name", "X"}, {"type", "t"}}, nullptr, nullptr, Json::array()},
      {"source forms filtered", Json{{"entry", {{"canonicalName", "A"}, {"naming", {{"sourceForms", {" a ", 3, "b"}}, {"targetForms", {"z"}}}}}}},
       nullptr, nullptr,
       Json::array({Json{{"entry", {{"canonicalName", "A"}, {"naming", {{"sourceForms", {" a ", "b"}}, {"targetForms", {"z"}}}}}}}})},
  };
  for (const Row& row : rows) {
    // value_or(Json()) turns a refused item into null, so it compares with the row's null.
    EXPECT_EQ(read_style_proposal(row.item).value_or(Json()), row.style) << row.name;
    EXPECT_EQ(read_metadata_proposal(row.item).value_or(Json()), row.metadata) << row.name;
    // World entries must be objects. Each gains a trimmed canonicalName and naming.sourceForms
    // from its name, and the original fields stay untrimmed. A patch by entryId becomes an entry
    // with that id plus targetEntryId, with an empty canonicalName and no source forms. A blank
    // targetEntryId refuses the patch even when entryId is set, and a null canonicalName refuses
    // the item. Non-string source forms are dropped, while other naming keys stay.
    EXPECT_EQ(Json(read_world_proposals(row.item)), row.world) << row.name;
  }
}

TEST(ProposalCapture, PromotableValues) {
  // A world patch needs a non-blank targetEntryId, and it is still found inside nested arrays. A
  // proposals wrapper holding only a style item, an empty object and a plain string are not
  // promotable.
  const std::vector<std::pair<Json, bool>> rows = {
      {Json::parse(kWorldPatchItem), true},
      {Json{{"kind", "world_patch"}, {"targetEntryId", " "}}, false},
      {Json::array({Json::array({Json{{"kind", "world_patch"}, {"targetEntryId", "e9"}}})}), true},
      {Json{{"proposals", Json::array({Json::parse(kStyleItem)})}}, false},
      {Json::object(), false},
      {Json("text"), false},
  };
  for (const auto& [value, promotable] : rows) EXPECT_EQ(has_promotable_proposal(value), promotable) << value.dump();
  // The metadata field name is trimmed before it is checked.
  EXPECT_EQ(proposals::normalize_metadata_proposal_field(" genre "), "genre");
  // A capitalised name, three other names and blank text are all refused, so matching is
  // case-sensitive and happens after trimming.
  for (const char* refused : {"Genre", "language_to", "projectType", "worldEntitiesMigratedAt", "", "  "}) {
    EXPECT_FALSE(proposals::normalize_metadata_proposal_field(refused)) << refused;
  }
  // A default proposal writes only its entry. An empty optional is left out, while an empty string
  // is still written.
  EXPECT_EQ(world_proposal_to_json(CapturedWorldProposal{}), (Json{{"entry", Json::object()}}));
  EXPECT_EQ(world_proposal_to_json(CapturedWorldProposal{Json::object(), std::nullopt, "", "e1"}),
            (Json{{"entry", Json::object()}, {"sourceQuote", ""}, {"targetEntryId", "e1"}}));
}

TEST(ProposalCapture, LenientParseAndProposalTalk) {
  // Blanks around the text are allowed, and the trailing commas of both the array and the object
  // are dropped.
  EXPECT_EQ(parse_json_lenient(R"( {"a":["x, ]",],} )"), (Json{{"a", {"x]"}}}))
      << "the repair also reaches inside strings";
  // Blank text, and text that stays invalid after repair, give no value.
  EXPECT_FALSE(parse_json_lenient("   "));
  EXPECT_FALSE(parse_json_lenient("{nope"));
  // Replies that mention a world patch or the World Bible while speaking of proposals, or that
  // hold a world block which fails to parse, count as talk. A block that parses, blank text, and
  // proposal talk about style do not.
  const std::vector<std::pair<std::string, bool>> talk = {
      {"I prepared a world patch below.", true},
      {fence(kWorldPatchItem), false},
      {" \n ", false},
      {"```json\n{\"kind\": \"world\", broken\n```", true},
      {"The proposals below update the World Bible.", true},
      {"The proposals below are for the style.", false},
  };
  for (const auto& [reply, expected] : talk) EXPECT_EQ(detect_proposal_talk(reply), expected) << reply;
}

TEST(ProposalCapture, HostileRepliesAreHandledSafely) {
  // Nesting far deeper than the reader accepts: no crash, nothing captured.
  const std::string deep = "```json\n" + std::string(100'000, '[') + std::string(100'000, ']') + "\n```";
  // One hundred thousand opening brackets and as many closing ones, far past any nesting the
  // reader accepts.
  const Json result = capture_proposals_from_reply(deep, false);
  EXPECT_TRUE(result.at("proposalCapture").at("style").empty());
  // The same input is not taken as proposal talk either.
  EXPECT_FALSE(detect_proposal_talk(deep));
  // Invalid UTF-8 cannot be searched; it is passed over, not a failure.
  EXPECT_NO_THROW(capture_proposals_from_reply("\xff\xfe ```json\n{}\n```", true));
}

}  // namespace proposal_capture_test
}  // namespace talmosk::chat_harness
