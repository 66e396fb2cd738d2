/*
 * Checks run_consult_prompt_harness. It reads a compiled consult turn (messages plus a context
 * manifest), the session's user text and an optional consult template id, and returns a report of
 * blocking issues and warnings. When the turn lacks what it needs, it returns nothing. The helpers
 * build a turn with one system and one user message and a manifest that passes every check, and
 * each row changes one input. The tests fix the order and thresholds of the findings, the exact
 * message text, and which documents yield no report at all.
 */
#include "chat_harness/prompt.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chat_harness/harness_test_support.hpp"

namespace talmosk::chat_harness {
namespace prompt_test {

using core::Json;
using testing::findings;

// The system message comes first and the compiled last user message second; the manifest is moved
// in whole as contextManifest.
Json compiled_turn(const std::string& system, const std::string& last_user, Json manifest) {
  return Json{{"messages", Json::array({Json{{"role", "system"}, {"content", system}},
                                        Json{{"role", "user"}, {"content", last_user}}})},
              {"contextManifest", std::move(manifest)}};
}

// One attached chapter and no sections, so templates that need chapters pass and no inbox section
// is present.
Json base_manifest() { return Json{{"sections", Json::array()}, {"chapterContextCount", 1}}; }

// Takes the manifest by value and returns it with one key set, leaving the caller's copy
// untouched.
Json with(Json manifest, const std::string& key, Json value) {
  manifest[key] = std::move(value);
  return manifest;
}

// The defaults produce a report with no findings. user is the session's text and last_user the
// compiled user message; the harness checks them separately.
struct Row {
  const char* name;
  std::string system = "You are the Literary Assistant.";
  std::string user = "Tell me about chapter 2.";
  std::string last_user = "Tell me about chapter 2.";
  Json manifest = base_manifest();
  std::optional<std::string> template_id = std::nullopt;
  std::vector<std::string> expected = {};
};

TEST(PromptHarness, ChecksRunInOrder) {
  // Two ambiguous titles with an empty token list, which shows that the unresolved-reference
  // warning can come from ambiguity alone.
  const Json ambiguous = Json{{"unresolvedTokens", Json::array()}, {"ambiguousTitles", {"A", "B"}}};
  // estimatedPromptChars up to 80000 is quiet, 80001 to 120000 warns, and anything above 120000
  // blocks; fractional or negative values add nothing. The empty-user block needs both the session
  // and the compiled user text blank. Template ids are trimmed but not lower-cased. Non-string
  // unresolved tokens are ignored, yet non-string auto-attached entries still warn. Several
  // matching review phrases give one warning, and the inbox section counts only when included is
  // the boolean true.
  const std::vector<Row> rows = {
      {.name = "blank system prompt", .system = " \n\t ", .expected = {"blocked:chat.prompt.empty"}},
      {.name = "blank user and compiled user", .user = "   ", .last_user = "   ",
       .expected = {"blocked:chat.prompt.empty_user"}},
      {.name = "blank user, compiled user text", .user = "   ", .last_user = "Hi", .expected = {}},
      {.name = "pressure 80000", .manifest = with(base_manifest(), "estimatedPromptChars", 80000), .expected = {}},
      {.name = "pressure 80001", .manifest = with(base_manifest(), "estimatedPromptChars", 80001),
       .expected = {"warning:chat.prompt.context_pressure"}},
      {.name = "pressure 120000", .manifest = with(base_manifest(), "estimatedPromptChars", 120000),
       .expected = {"warning:chat.prompt.context_pressure"}},
      {.name = "pressure 120001", .manifest = with(base_manifest(), "estimatedPromptChars", 120001),
       .expected = {"blocked:chat.prompt.context_pressure"}},
      {.name = "pressure fractional", .manifest = with(base_manifest(), "estimatedPromptChars", 150000.5), .expected = {}},
      {.name = "pressure negative", .manifest = with(base_manifest(), "estimatedPromptChars", -5), .expected = {}},
      {.name = "chapter template padded", .manifest = with(base_manifest(), "chapterContextCount", 0),
       .template_id = " world.proposal ", .expected = {"blocked:chat.attach.no_chapters"}},
      {.name = "chapter template in capitals", .manifest = with(base_manifest(), "chapterContextCount", 0),
       .template_id = "WORLD.PROPOSAL", .expected = {}},
      {.name = "chapter template with a chapter", .template_id = "world.proposal", .expected = {}},
      {.name = "unresolved and ambiguous",
       .manifest = with(base_manifest(), "attachResolution",
                        Json{{"unresolvedTokens", {"ch 99"}}, {"ambiguousTitles", {"Intro"}}, {"truncated", true}}),
       .expected = {"warning:chat.attach.unresolved_chapter_ref", "warning:chat.attach.not_found",
                    "warning:chat.attach.ambiguous", "warning:chat.attach.over_cap"}},
      {.name = "two ambiguous", .manifest = with(base_manifest(), "attachResolution", ambiguous),
       .expected = {"warning:chat.attach.unresolved_chapter_ref", "warning:chat.attach.ambiguous"}},
      {.name = "non-string tokens",
       .manifest = with(base_manifest(), "attachResolution", Json{{"unresolvedTokens", {3, nullptr}}}), .expected = {}},
      {.name = "auto attached non-strings", .manifest = with(base_manifest(), "retrievalAutoAttached", {1, 2}),
       .expected = {"warning:chat.retrieval.auto_attached"}},
      {.name = "world extraction question", .user = "Are there any pending world extraction proposals?",
       .expected = {"warning:chat.world.no_pending_extractions"}},
      {.name = "pending world without question mark", .user = "show pending world items",
       .expected = {"warning:chat.world.no_pending_extractions"}},
      {.name = "show the world extract", .user = "show the world extract", .expected = {}},
      {.name = "several review patterns give one warning", .user = "Show the open issues for chapter 3",
       .expected = {"warning:chat.review.no_issues_compiled"}},
      {.name = "inbox included",
       .user = "What's waiting for my review?",
       .manifest = with(base_manifest(), "sections", Json::array({Json{{"name", "proposal_index"}, {"included", true}}})),
       .expected = {}},
      {.name = "inbox included as a string",
       .user = "What's waiting for my review?",
       .manifest = with(base_manifest(), "sections", Json::array({Json{{"name", "proposal_index"}, {"included", "true"}}})),
       .expected = {"warning:chat.proposal.no_inbox_compiled"}},
  };
  for (const Row& row : rows) {
    // The session user text is passed apart from the compiled turn; that is how the blank-user
    // rows differ from each other.
    const auto report = run_consult_prompt_harness(compiled_turn(row.system, row.last_user, row.manifest), row.user,
                                                   row.template_id);
    ASSERT_TRUE(report.has_value()) << row.name;
    EXPECT_EQ(findings(*report), row.expected) << row.name;
    // Warnings never clear ok: it is false exactly when there is at least one blocking issue.
    EXPECT_EQ(report->at("ok"), report->at("issues").empty()) << row.name;
  }
}

TEST(PromptHarness, MessagesAreByteExact) {
  // Two tokens and two titles show how each message joins its list.
  const Json manifest = with(base_manifest(), "attachResolution",
                             Json{{"unresolvedTokens", {"ch 99", "ch 98"}}, {"ambiguousTitles", {"Intro", "Coda"}}});
  const Json report = *run_consult_prompt_harness(compiled_turn("s", "u", manifest), "u", std::nullopt);
  const Json& warnings = report.at("warnings");
  // Tokens are joined with a comma and a space, inside parentheses after the fixed text.
  EXPECT_EQ(warnings[0], (Json{{"code", "chat.attach.unresolved_chapter_ref"},
                               {"severity", "warning"},
                               {"message", "Could not resolve chapter reference \u2014 use @ menu or /attach N (ch 99, ch 98)."}}));
  EXPECT_EQ(warnings[1].at("message"), "Could not resolve chapter attach tokens: ch 99, ch 98.");
  // Titles, unlike tokens, are joined with a semicolon.
  EXPECT_EQ(warnings[2].at("message"), "Ambiguous chapter title matches: Intro; Coda.");
  // With no unresolved tokens, the first warning keeps its place, but its message switches to the
  // ambiguous-title wording.
  const Json ambiguous_only = *run_consult_prompt_harness(
      compiled_turn("s", "u", with(base_manifest(), "attachResolution", Json{{"ambiguousTitles", {"A", "B"}}})), "u",
      std::nullopt);
  EXPECT_EQ(ambiguous_only.at("warnings")[0].at("message"),
            "Ambiguous chapter title \u2014 pick a chapter from @ menu (A; B).");
  // source-meaning is another template that needs chapters, so with none attached it blocks.
  const Json blocked = *run_consult_prompt_harness(compiled_turn("s", "u", with(base_manifest(), "chapterContextCount", 0)),
                                                   "u", "source-meaning");
  EXPECT_EQ(blocked.at("issues")[0].at("message"),
            "This consult needs attached chapters \u2014 pin chapters in the rail or type attach chapter N / @chapter N.");
  EXPECT_FALSE(blocked.at("ok"));
}

TEST(PromptHarness, DocumentsWithoutInputsGiveNothing) {
  const Json manifest = base_manifest();
  // These documents lack, in turn, a manifest, any messages, a system message, or a string in the
  // first system message. The last row shows that a later system message is not used instead.
  const std::vector<std::pair<const char*, Json>> rows = {
      {"no manifest", Json{{"messages", Json::array({Json{{"role", "system"}, {"content", "s"}}})}}},
      {"empty messages", Json{{"messages", Json::array()}, {"contextManifest", manifest}}},
      {"no system message", Json{{"messages", Json::array({Json{{"role", "user"}, {"content", "u"}}})},
                                 {"contextManifest", manifest}}},
      {"numeric first system content",
       Json{{"messages", Json::array({Json{{"role", "system"}, {"content", 5}}, Json{{"role", "system"}, {"content", "s"}}})},
            {"contextManifest", manifest}}},
  };
  // Each document gives an empty result rather than a report with findings.
  for (const auto& [name, document] : rows) EXPECT_FALSE(run_consult_prompt_harness(document, "u", std::nullopt)) << name;
  // A compiled user message that is not a string falls back to the session's.
  const Json odd_user{{"messages", Json::array({Json{{"role", "system"}, {"content", "s"}}, Json{{"role", "user"}, {"content", 1}}})},
                      {"contextManifest", manifest}};
  // The session text is blank too, so the fallback leaves no user text and the turn blocks.
  EXPECT_EQ(findings(*run_consult_prompt_harness(odd_user, " ", std::nullopt)),
            std::vector<std::string>{"blocked:chat.prompt.empty_user"});
}

}  // namespace prompt_test
}  // namespace talmosk::chat_harness
