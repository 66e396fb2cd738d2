/*
 * Checks the token budgeting used when a consult turn is compiled and while its agent loop runs.
 * Token counts are estimated from code points, budgets come from the context window, output limit
 * and a reserve, and thread history is windowed by age and count, then compacted into a summary
 * message or cut to fit. The loop-side functions fold older tool rounds and shrink large tool
 * results, and apply_consult_loop_budget_json applies the same rules to a Json payload in place.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "consult_compile/loop_budget.hpp"
#include "consult_compile/thread_budget.hpp"
#include "consult_compile/turn_messages.hpp"
#include "core/unicode.hpp"

namespace talmosk::consult_compile {
namespace budget_test {

using core::Json;

std::string repeat(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// Header that starts every compacted summary and is all that remains of a message cut to nothing;
// several tests match prefixes against it.
const std::string kThreadHeader = "[Earlier thread context — compacted for token budget]";

// The cases pin both divisors, rounded up: forty ASCII code points give 10, while 33 ASCII plus
// seven é give 19 (40 / 2.2) and 34 plus six é give 10, so the switch lies between those two
// mixes; whitespace adds nothing.
TEST(EstimateTextTokens, CharactersOverFourOrTwoPointTwo) {
  const std::vector<std::pair<std::string, std::uint32_t>> cases = {
      {"abc", 1},
      {std::string(40, 'a'), 10},
      {std::string(33, 'a') + repeat("é", 7), 19},
      {std::string(34, 'a') + repeat("é", 6), 10},
      {" \n\t\u3000", 0},
      {repeat("\u1000", 10), 5},   // Burmese
      {repeat("\u0e01", 11), 5},   // Thai
      {"  abcd  ", 1},
  };
  for (const auto& [text, tokens] : cases) EXPECT_EQ(estimate_text_tokens(text), tokens) << text;
  // "abc" costs 1, so the two messages add 8 framing tokens between them, the empty system message
  // included.
  EXPECT_EQ(estimate_messages_tokens({{"user", "abc"}, {"system", ""}}), 9u);
}

TEST(FitThreadHistory, BudgetFigures) {
  // Windows above 8192 get a flat 6000 reserve; at or below it the reserve scales with the window
  // (1474, 737) but does not fall under 512.
  EXPECT_EQ(default_reserve_tokens(8192), 1474u);
  EXPECT_EQ(default_reserve_tokens(8193), 6000u);
  EXPECT_EQ(default_reserve_tokens(2048), 512u);
  EXPECT_EQ(default_reserve_tokens(4096), 737u);

  const std::string system(12000, 's');
  const std::string user(2000, 'u');
  const ThreadHistoryFit empty = fit_thread_history_to_budget({{}, system, user, 128000, 8192, 6000});
  EXPECT_EQ(empty.history_token_budget, 79416u);
  EXPECT_EQ(empty.estimated_history_tokens, 0u);
  // 3508 is 3000 for the system text plus 500 for the user text plus the same 8 framing tokens;
  // with no history there is nothing to compact.
  EXPECT_EQ(empty.estimated_total_input_tokens, 3508u);
  EXPECT_FALSE(empty.compacted);

  const std::string small_system(3200, 's');  // 800 tokens
  const std::string small_user(768, 'u');     // 192 tokens
  // Even when the output limit equals the window, the default reserve leaves a positive history
  // budget of 368.
  EXPECT_EQ(fit_thread_history_to_budget({{}, small_system, small_user, 8192, 8192, std::nullopt}).history_token_budget,
            368u);
}

// Alternates user and assistant, starting with user, and prefixes each body with its index so
// tests can tell which messages survived.
std::vector<TurnMessage> alternating(std::size_t count, std::size_t characters) {
  std::vector<TurnMessage> messages;
  for (std::size_t i = 0; i < count; ++i) {
    messages.push_back({i % 2 == 0 ? "user" : "assistant", std::to_string(i) + std::string(characters, 'm')});
  }
  return messages;
}

TEST(FitThreadHistory, CompactsOlderMessagesIntoASummary) {
  const auto messages = alternating(20, 1000);
  const ThreadHistoryFit fit = fit_thread_history_to_budget({messages, "s", "u", 16000, 4000, 6000});
  EXPECT_TRUE(fit.compacted);
  EXPECT_EQ(fit.dropped_message_count, 12u);
  // Twenty messages of about 250 tokens each overflow the budget, so the oldest twelve are
  // summarised and that summary is folded into the first kept user message instead of standing
  // alone.
  ASSERT_EQ(fit.messages.size(), 8u);  // the summary merged into the first recent user message
  EXPECT_TRUE(fit.messages.front().content.starts_with(kThreadHeader + "\nUser: 0mmm"));
  EXPECT_EQ(fit.messages.back(), messages.back());
  EXPECT_LE(fit.estimated_history_tokens, fit.history_token_budget);
}

TEST(FitThreadHistory, DropsAndCutsWhenNoSummaryFits) {
  const auto messages = alternating(20, 800);
  const std::string system(3200, 's');
  const std::string user(768, 'u');
  // With only 368 tokens for history even a summary does not fit, so eighteen messages are dropped
  // outright and the oldest kept one is cut with a trailing marker.
  const ThreadHistoryFit fit = fit_thread_history_to_budget({messages, system, user, 8192, 8192, std::nullopt});
  EXPECT_EQ(fit.history_token_budget, 368u);
  EXPECT_EQ(fit.dropped_message_count, 18u);
  EXPECT_FALSE(fit.compacted);
  ASSERT_FALSE(fit.messages.empty());
  EXPECT_TRUE(fit.messages.front().content.ends_with("\n[truncated for token budget]"));

  // A single oversized message is cut, not dropped.
  const ThreadHistoryFit one = fit_thread_history_to_budget({alternating(1, 4000), system, user, 8192, 8192, std::nullopt});
  EXPECT_EQ(one.dropped_message_count, 0u);
  EXPECT_FALSE(one.compacted);
  ASSERT_EQ(one.messages.size(), 1u);
  EXPECT_TRUE(one.messages.front().content.ends_with("\n[truncated for token budget]"));
}

TEST(TruncateMessageToBudget, CutsByCharacters) {
  const TurnMessage burmese{"assistant", repeat("\u1000", 1000)};
  const TurnMessage cut = truncate_message_to_budget(burmese, 400);
  EXPECT_EQ(cut.role, "assistant");
  ASSERT_TRUE(cut.content.ends_with("\n[truncated for token budget]"));
  // The cut counts code points, not bytes: 850 Burmese characters remain before the marker.
  EXPECT_EQ(core::code_point_count(cut.content) - core::code_point_count("\n[truncated for token budget]"), 850u);
  // A budget of zero leaves only the header, while a message within budget comes back unchanged.
  EXPECT_EQ(truncate_message_to_budget({"user", std::string(60, ' ') + "x"}, 0).content, kThreadHeader);
  EXPECT_EQ(truncate_message_to_budget({"user", "short"}, 100).content, "short");
}

TEST(SummarizeCompactedMessages, LinesNotesAndCuts) {
  const std::string note = "[Captured proposals this turn: style/toneRegister]";
  // Each entry pairs text with a flag that labels it Assistant when true and User when false.
  const std::string summary = summarize_compacted_messages({{"first  line\n" + note, true},
                                                            {note + " again", false},
                                                            {std::string(400, 'x'), false},
                                                            {std::string(320, 'y'), true},
                                                            {"   ", false}});
  // Captured-proposal notes are lifted out into one line after the header, runs of spaces
  // collapse, text of 400 characters is cut to 319 plus an ellipsis, exactly 320 stays whole, and
  // blank entries vanish.
  EXPECT_EQ(summary, kThreadHeader + "\n" + note + "\nAssistant: first line\nUser: again\nUser: " +
                         std::string(319, 'x') + "…\nAssistant: " + std::string(320, 'y'));
  EXPECT_EQ(summarize_compacted_messages({}), "");
}

TEST(MergeAdjacentSameRoleMessages, OnlyUserAndAssistantRunsMerge) {
  const std::vector<TurnMessage> merged = merge_adjacent_same_role_messages(
      {{"user", " a "}, {"user", "b "}, {"system", "s"}, {"system", "t"}, {"user", "c"}, {"assistant", " "},
       {"assistant", " d"}});
  // Adjacent user or assistant messages are trimmed and joined with a blank line, blank ones are
  // dropped, and system messages are left unmerged.
  EXPECT_EQ(merged, (std::vector<TurnMessage>{{"user", "a\n\nb"}, {"system", "s"}, {"system", "t"}, {"user", "c"},
                                              {"assistant", "d"}}));
}

TEST(TrimTextLinesToBudget, KeepsFirstLineAndNewestLines) {
  const std::string text = "head\n" + std::string(400, 'a') + "\n" + std::string(40, 'b');
  // The first line stays; newer lines are kept from the end while they fit, so the 400-character
  // middle line goes first, and a budget of 2 keeps only the head.
  EXPECT_EQ(trim_text_lines_to_budget(text, 20), "head\n" + std::string(40, 'b'));
  EXPECT_EQ(trim_text_lines_to_budget(text, 2), "head");
  EXPECT_EQ(trim_text_lines_to_budget(text, 1000), text);
}

TEST(ParseMessageTime, IsoAndDigitForms) {
  // Impossible days normalise forward instead of failing, so February 31 lands on March 2; the T
  // separator and Z suffix are required, fractions are truncated to milliseconds, and a digit
  // string too large for int64 gives nullopt.
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {"2024-05-01T12:30:00.250Z", 1714566600250},
      {" 1714566600250 ", 1714566600250},
      {"2024-02-31T00:00:00Z", 1709337600000},  // counts forward into March
      {"2024-03-02T00:00:00Z", 1709337600000},
      {"2024-13-01T00:00:00Z", std::nullopt},
      {"2024-05-01 12:30:00Z", std::nullopt},
      {"2024-05-01T12:30:00", std::nullopt},
      {"2024-05-01T12:30:00.5Z", 1714566600500},
      {"2024-05-01T12:30:00.123456Z", 1714566600123},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, ms] : cases) EXPECT_EQ(parse_message_time_ms(text), ms) << text;
  EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
}

// createdAt is written as a decimal string of milliseconds, the digit form parse_message_time_ms
// accepts.
Json stored(std::string role, std::string content, std::optional<std::int64_t> at = std::nullopt, Json harness = nullptr) {
  Json message{{"role", std::move(role)}, {"content", std::move(content)}};
  if (at) message["createdAt"] = std::to_string(*at);
  if (!harness.is_null()) message["harness"] = std::move(harness);
  return message;
}

TEST(SelectThreadHistoryWindow, AgeCountAndCapturedProposals) {
  const std::int64_t now = 1'000'000'000'000;
  const std::int64_t limit = 72 * 3'600'000LL;
  const Json capture{{"proposalCapture", {{"world", {{{"id", "w"}}}}}}};
  // The 72-hour limit is inclusive: a message exactly at the limit stays and one a millisecond
  // older goes stale, while future, undated and proposal-carrying messages stay whatever their
  // age.
  const auto history = parse_thread_history(Json::array({stored("user", "stale", now - limit - 1),
                                                         stored("user", "edge", now - limit),
                                                         stored("assistant", "kept", now - limit * 2, capture),
                                                         stored("user", "future", now + 5),
                                                         stored("user", "no time")}));
  const auto window = select_thread_history_window(history, ThreadWindowPolicy{}, now);
  ASSERT_EQ(window.stale.size(), 1u);
  EXPECT_EQ(window.stale.front().content, "stale");
  EXPECT_EQ(window.stay.size(), 4u);

  Json many = Json::array();
  many.push_back(stored("assistant", "old capture", std::nullopt, capture));
  for (int i = 0; i < 30; ++i) many.push_back(stored(i % 2 ? "assistant" : "user", "m" + std::to_string(i)));
  // Count also bounds the window: the old capture is kept first, the newest 24 plain messages stay
  // and the oldest six go stale.
  const auto counted = select_thread_history_window(parse_thread_history(many), ThreadWindowPolicy{}, now);
  EXPECT_EQ(counted.stay.size(), 25u);
  EXPECT_EQ(counted.stay.front().content, "old capture");
  EXPECT_EQ(counted.stale.size(), 6u);
}

TEST(CompileTurnMessages, SummaryCountsAndDroppedRoles) {
  const std::int64_t now = 1'000'000'000'000;
  const std::int64_t old = now - 100 * 3'600'000LL;
  TurnMessagesInput input;
  input.now_ms = now;
  input.context_window_tokens = 128000;
  input.max_output_tokens = 8192;
  // The blank assistant, the system message and the non-object 5 are dropped, leaving two compiled
  // messages, and the stale question becomes the summary.
  input.history = parse_thread_history(Json::array({stored("user", "old question", old), stored("assistant", "   ", old),
                                                    stored("system", "sys", now), stored("user", "recent", now), 5}));
  const TurnMessages messages = compile_turn_messages(input);
  EXPECT_EQ(messages.compiled_message_count, 2u);
  EXPECT_EQ(messages.fit.messages,
            (std::vector<TurnMessage>{{"user", kThreadHeader + "\nUser: old question"}, {"user", "recent"}}));

  input.history.clear();
  EXPECT_EQ(compile_turn_messages(input).compiled_message_count, 0u);
}

TEST(AssembleTurnMessages, SystemHistoryAndUserTurn) {
  // System content is trimmed, and an empty user turn with a blank hint adds no user message.
  EXPECT_EQ(assemble_turn_messages("  ", {}, "", " "), (std::vector<TurnMessage>{{"system", ""}}));
  // The trimmed hint goes before the trimmed user text, separated by a blank line.
  EXPECT_EQ(assemble_turn_messages("sys", {{"assistant", "a"}}, " u ", "  hint  ").back(), (TurnMessage{"user", "hint\n\nu"}));
  EXPECT_EQ(assemble_turn_messages("sys", {}, "", " hint ").back(), (TurnMessage{"user", "hint"}));
}

TEST(ConsultLoopBudget, InputTokenBudgetFigures) {
  // Plain subtraction holds while output leaves room, e.g. 128000 − 8192 − 384 = 119424 and 8192 −
  // 2048 − 384 = 5760; when output fills the window only part of it is taken off (8192 − 3686 −
  // 384 = 4122), and a 600-token window bottoms out at 512.
  const std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t>> cases = {
      {128000, 8192, 384, 119424}, {8192, 8192, 384, 4122}, {8192, 2048, 384, 5760},
      {4096, 4096, 384, 1869},     {600, 8192, 384, 512},   {8192, 8192, 0, 4506}};
  for (const auto& [window, output, reserve, budget] : cases) {
    EXPECT_EQ(resolve_consult_loop_input_token_budget(window, output, reserve), budget) << window << "/" << output;
  }
}

ConsultAgentLoopBudgetMessage loop(ConsultAgentLoopRole role, std::string content) { return {role, std::move(content)}; }

TEST(ConsultLoopBudget, WithinBudgetOrAllPrefixIsUnchanged) {
  ConsultAgentLoopTokenBudgetInput input;
  input.messages = {loop(ConsultAgentLoopRole::System, std::string(8000, 's'))};
  // A prefix count beyond the message list protects every message, so nothing is rebudgeted even
  // though the text exceeds the 512-token budget.
  input.prefixMessageCount = 5;
  input.contextWindowTokens = 600;
  input.maxOutputTokens = 8192;
  const auto result = apply_consult_loop_token_budget(input);
  EXPECT_FALSE(result.rebudgeted);
  EXPECT_EQ(result.messages.front().content, input.messages.front().content);
  EXPECT_EQ(result.inputTokenBudget, 512u);
}

TEST(ConsultLoopBudget, FoldsOlderRoundsAndKeepsTheRecentOnes) {
  ConsultAgentLoopTokenBudgetInput input;
  input.messages = {loop(ConsultAgentLoopRole::System, "system"), loop(ConsultAgentLoopRole::User, "question")};
  for (int round = 0; round < 5; ++round) {
    input.messages.push_back(loop(ConsultAgentLoopRole::Assistant, "call " + std::to_string(round)));
    input.messages.push_back(loop(ConsultAgentLoopRole::User, std::to_string(round) + std::string(400, 'r')));
  }
  // System and question form the protected prefix; each later assistant/user pair is one round.
  input.prefixMessageCount = 2;
  input.contextWindowTokens = 600;
  input.maxOutputTokens = 8192;
  const auto result = apply_consult_loop_token_budget(input);
  EXPECT_TRUE(result.rebudgeted);
  EXPECT_GE(result.rebudgetedRounds, 3u);
  ASSERT_GE(result.messages.size(), 3u);
  EXPECT_EQ(result.messages[2].role, ConsultAgentLoopRole::User);
  // Folded rounds become one user summary right after the prefix, so the count is the prefix, the
  // summary and two per remaining round, and the newest round, starting "4", survives.
  EXPECT_TRUE(result.messages[2].content.starts_with(kThreadHeader + "\nAssistant: call 0\nUser: 0rrr"));
  EXPECT_EQ(result.messages.size(), 3 + 2 * (5 - result.rebudgetedRounds));
  EXPECT_EQ(result.messages.back().content.substr(0, 1), "4");
  EXPECT_LE(result.estimatedTotalInputTokens, result.inputTokenBudget);
}

TEST(ShrinkLargestToolResults, CutsResultsAboveNinetySixBytes) {
  // Ninety-six bytes is the limit: content at it is untouched, one byte more is cut to 72 bytes
  // followed by a bracketed note.
  const auto untouched = shrink_largest_tool_results({loop(ConsultAgentLoopRole::User, std::string(96, 'x'))}, 0, 1);
  EXPECT_EQ(untouched.front().content, std::string(96, 'x'));
  const auto cut = shrink_largest_tool_results({loop(ConsultAgentLoopRole::User, std::string(97, 'x'))}, 0, 1);
  EXPECT_TRUE(cut.front().content.starts_with(std::string(72, 'x') + "\n[")) << cut.front().content;
  // Cutting multibyte text keeps whole code points, here 30 Burmese characters.
  const auto burmese = shrink_largest_tool_results({loop(ConsultAgentLoopRole::User, repeat("\u1000", 40))}, 0, 30);
  EXPECT_TRUE(core::is_valid_utf8(burmese.front().content));
  EXPECT_TRUE(burmese.front().content.starts_with(repeat("\u1000", 30)));
}

TEST(ApplyConsultLoopBudgetJson, NormalisesMessagesAndRecordsFigures) {
  Json payload{{"consultGraphPrecompile",
                {{"messages", Json::array({Json{{"role", "system"}, {"content", "s"}, {"extra", 1}},
                                           Json{{"role", "tool"}, {"content", "t"}}, Json{{"content", "no role"}},
                                           Json{{"role", "assistant"}, {"content", 5}}})}}}};
  // Tool roles become user, entries without a role are dropped, non-string content becomes empty
  // and extra fields go; the figures are written beside the messages under
  // consultGraphLoopRebudget.
  apply_consult_loop_budget_json(&payload, nullptr);
  EXPECT_EQ(payload["consultGraphPrecompile"]["messages"],
            Json::parse(R"([{"content":"s","role":"system"},{"content":"t","role":"user"},
                           {"content":"","role":"assistant"}])"));
  EXPECT_EQ(payload["consultGraphLoopRebudget"],
            Json::parse(R"({"compactedToolChars":0,"estimatedTotalInputTokens":14,"inputTokenBudget":28288,
                           "rebudgeted":false,"rebudgetedRounds":0})"));

  Json settings{{"probedContextWindowTokens", 8192}};
  // A probed window of 8192 in the settings gives the same 4122 as the direct resolver.
  apply_consult_loop_budget_json(&payload, &settings);
  EXPECT_EQ(payload["consultGraphLoopRebudget"]["inputTokenBudget"], 4122);

  // Payloads with no precompile block, an empty message list or a null block are left exactly as
  // they were.
  for (Json unchanged : {Json::object(), Json{{"consultGraphPrecompile", {{"messages", Json::array()}}}},
                         Json{{"consultGraphPrecompile", nullptr}}}) {
    const Json before = unchanged;
    apply_consult_loop_budget_json(&unchanged, nullptr);
    EXPECT_EQ(unchanged, before);
  }
}

}  // namespace budget_test
}  // namespace talmosk::consult_compile
