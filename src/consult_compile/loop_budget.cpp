/*
 * Fits the message list of a consult agent loop into the model's input budget.
 * apply_consult_loop_token_budget first works out the budget. When the estimate is over it, the
 * function folds the oldest assistant/user rounds after the fixed prefix into one summary message.
 * Then shrink_largest_tool_results cuts the biggest non-summary user messages to three quarters,
 * one at a time. Prefix messages are never changed. apply_consult_loop_budget_json wraps all this
 * for a worker payload: it reads the compiled messages and plan, runs the budget, writes the
 * shortened messages back and records the figures beside them.
 */
#include "consult_compile/loop_budget.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "consult_compile/data.hpp"
#include "core/graph_records.hpp"
#include "core/record_reader.hpp"
#include "core/unicode.hpp"

namespace talmosk::consult_compile {

core::Result<void> read_member(ConsultAgentLoopRole& out, const core::Json& value);
core::Result<void> read_member(ConsultAgentLoopBudgetMessage& out, const core::Json& value);

namespace {

using core::Json;

// Defaults and limits: the tool reserve is 384 tokens when none is given, and each shrink call
// makes at most 96 cuts. A message of 96 bytes or less is never cut, and a summary under 65 bytes
// is left alone.
constexpr std::uint32_t kDefaultToolReserve = 384;
constexpr std::size_t kMaxCuts = 96;
constexpr std::size_t kCutFloorBytes = 96;
constexpr std::size_t kSummaryCutFloorBytes = 65;
constexpr std::string_view kCompactedMark = "compacted for token budget";
// role_name indexes this array by the enumerator's value, so its order has to follow
// ConsultAgentLoopRole.
constexpr std::array<std::string_view, 3> kRoleNames = {"system", "user", "assistant"};

constexpr std::array<core::Field<ConsultAgentLoopBudgetMessage>, 2> kLoopMessageFields{{
    core::field<&ConsultAgentLoopBudgetMessage::role>("role", core::Presence::Required),
    core::field<&ConsultAgentLoopBudgetMessage::content>("content", core::Presence::Required),
}};

constexpr std::array<core::Field<ConsultAgentLoopTokenBudgetInput>, 6> kLoopInputFields{{
    core::field<&ConsultAgentLoopTokenBudgetInput::messages>("messages", core::Presence::Required),
    core::field<&ConsultAgentLoopTokenBudgetInput::prefixMessageCount>("prefixMessageCount", core::Presence::Required),
    core::field<&ConsultAgentLoopTokenBudgetInput::contextWindowTokens>("contextWindowTokens", core::Presence::Required),
    core::field<&ConsultAgentLoopTokenBudgetInput::maxOutputTokens>("maxOutputTokens", core::Presence::Required),
    core::field<&ConsultAgentLoopTokenBudgetInput::toolReserveTokens>("toolReserveTokens", core::Presence::Optional),
    core::field<&ConsultAgentLoopTokenBudgetInput::preserveRecentRounds>("preserveRecentRounds", core::Presence::Optional),
}};
// The build fails when graph_record_drift reports a mismatch for either field table.
static_assert(core::GraphRecordCheck<core::graph_record_drift(kLoopMessageFields, "ConsultAgentLoopBudgetMessage")>::ok);
static_assert(core::GraphRecordCheck<core::graph_record_drift(kLoopInputFields, "ConsultAgentLoopTokenBudgetInput")>::ok);

std::string_view role_name(ConsultAgentLoopRole role) { return kRoleNames[static_cast<std::size_t>(role)]; }

// Each message adds 4 tokens on top of its text estimate; three messages of 100 estimated tokens
// each come to 312.
std::uint64_t loop_estimate(const std::vector<ConsultAgentLoopBudgetMessage>& messages) {
  std::uint64_t total = 0;
  for (const auto& message : messages) total += estimate_text_tokens(message.content) + 4;
  return total;
}

// A message counts as a summary only when it starts with '[' and also holds the compacted mark
// somewhere in its text.
bool is_summary_message(const ConsultAgentLoopBudgetMessage& message) {
  return message.content.starts_with('[') && message.content.find(kCompactedMark) != std::string::npos;
}

// The first `keep` bytes, backed off to a character boundary, without
// trailing white space.
std::string cut_bytes(std::string_view text, std::size_t keep) {
  while (keep > 0 && keep < text.size() && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
  // The loop above steps keep back over UTF-8 continuation bytes (10xxxxxx), so a cut that lands
  // inside a multibyte character drops that whole character. Leading white space stays, trailing
  // white space goes, and text that is all white space gives an empty string.
  const std::string_view cut = text.substr(0, keep);
  const std::string_view trimmed = core::trim_white_space(cut);
  return trimmed.empty() ? std::string() : std::string(cut.substr(0, trimmed.data() + trimmed.size() - cut.data()));
}

// Rounds down: 1000 bytes gives 750, and 101 bytes gives 75.
std::size_t three_quarters(std::size_t length) {
  return static_cast<std::size_t>(std::floor(0.75 * static_cast<double>(length)));
}

// A round is an assistant message at this index followed by a user message at the next index.
struct LoopRound {
  std::size_t assistant = 0;  // index of the assistant message; the user message follows it
};

}  // namespace

core::Result<void> read_member(ConsultAgentLoopRole& out, const Json& value) {
  return core::read_variant(out, value, kRoleNames);
}

core::Result<void> read_member(ConsultAgentLoopBudgetMessage& out, const Json& value) {
  return core::read_record_into(out, value, "ConsultAgentLoopBudgetMessage", kLoopMessageFields);
}

// For a 32768-token window, 4096 output tokens and a 384-token tool reserve: the share is
// floor(0.45 × 32768) = 14745, capped by the output limit to 4096, so the budget is 32768 − 4096 −
// 384 = 28288. For a 1000-token window the share of 450 is raised to 512, and 1000 − 512 − 384 =
// 104 is then lifted to the 512 floor.
std::uint32_t resolve_consult_loop_input_token_budget(std::uint32_t context_window_tokens,
                                                      std::uint32_t max_output_tokens,
                                                      std::uint32_t tool_reserve_tokens) {
  const auto reserve_share = static_cast<std::uint64_t>(std::floor(0.45 * context_window_tokens));
  const std::uint64_t output_reserve = std::min<std::uint64_t>(std::max<std::uint64_t>(reserve_share, 512), max_output_tokens);
  const std::uint64_t budget = saturating_subtract(saturating_subtract(context_window_tokens, output_reserve), tool_reserve_tokens);
  return static_cast<std::uint32_t>(std::max<std::uint64_t>(budget, 512));
}

std::vector<ConsultAgentLoopBudgetMessage> shrink_largest_tool_results(std::vector<ConsultAgentLoopBudgetMessage> messages,
                                                                      std::size_t prefix, std::uint32_t budget) {
  const std::string marker = prompt_text("compaction", "truncatedMarker");
  // Each pass estimates the list again and stops once it fits, or after 96 cuts even if it is
  // still over budget.
  for (std::size_t cuts = 0; cuts < kMaxCuts; ++cuts) {
    if (loop_estimate(messages) <= budget) break;
    std::optional<std::size_t> largest;
    for (std::size_t i = prefix; i < messages.size(); ++i) {
      const auto& message = messages[i];
      // Only user messages after the prefix that are over 96 bytes and are not summaries are
      // candidates. The longest one wins, and because the test is a strict >, a tie goes to the
      // earliest.
      if (message.role != ConsultAgentLoopRole::User || message.content.size() <= kCutFloorBytes) continue;
      if (is_summary_message(message)) continue;
      if (!largest || message.content.size() > messages[*largest].content.size()) largest = i;
    }
    if (largest) {
      auto& content = messages[*largest].content;
      // A 4000-byte message keeps about its first 3000 bytes, less any character back-off and
      // trailing white space, and gets the marker added. While it is still over 96 bytes it can be
      // picked again on a later pass.
      content = cut_bytes(content, three_quarters(content.size())) + marker;
      continue;
    }
    // When no tool result can be cut, the fallback is the first summary of at least 65 bytes,
    // which is cut without a marker. With no such summary, the loop stops even though the list is
    // still over budget.
    if (prefix >= messages.size()) break;
    std::optional<std::size_t> summary;
    for (std::size_t i = prefix; i < messages.size() && !summary; ++i) {
      const auto& message = messages[i];
      if (message.role == ConsultAgentLoopRole::User && is_summary_message(message) &&
          message.content.size() >= kSummaryCutFloorBytes) {
        summary = i;
      }
    }
    if (!summary) break;
    auto& content = messages[*summary].content;
    content = cut_bytes(content, three_quarters(content.size()));
  }
  return messages;
}

ConsultAgentLoopTokenBudgetResult apply_consult_loop_token_budget(const ConsultAgentLoopTokenBudgetInput& input) {
  const std::uint32_t budget = resolve_consult_loop_input_token_budget(
      input.contextWindowTokens, input.maxOutputTokens, input.toolReserveTokens.value_or(kDefaultToolReserve));
  // At least one recent round is always kept, and two when the input gives no count.
  const std::uint32_t preserved = std::max<std::uint32_t>(input.preserveRecentRounds.value_or(2), 1);
  const auto& messages = input.messages;
  // The prefix is clamped to the number of messages, so a count that is too large means nothing
  // after the prefix is touched.
  const std::size_t prefix = std::min<std::size_t>(input.prefixMessageCount, messages.size());
  const std::uint64_t initial = loop_estimate(messages);

  ConsultAgentLoopTokenBudgetResult result;
  result.inputTokenBudget = budget;
  // When the list is already within budget, or nothing follows the prefix, the messages come back
  // unchanged, with rebudgeted false and zero folded rounds.
  if (initial <= budget || prefix == messages.size()) {
    result.messages = messages;
    result.estimatedTotalInputTokens = saturate_u32(initial);
    return result;
  }

  std::vector<LoopRound> rounds;
  std::size_t rest = prefix;
  // Only consecutive assistant→user pairs directly after the prefix count as rounds. The first
  // message that breaks this pattern ends the scan, and it and everything after it is kept as it
  // is.
  while (rest + 1 < messages.size() && messages[rest].role == ConsultAgentLoopRole::Assistant &&
         messages[rest + 1].role == ConsultAgentLoopRole::User) {
    rounds.push_back({rest});
    rest += 2;
  }

  std::vector<ConsultAgentLoopBudgetMessage> working = messages;
  // With 5 rounds and 2 preserved, the first try folds the 3 oldest rounds. If the list is still
  // over budget, the next try folds 4 and keeps 1. Every try rebuilds from the original messages.
  // When keep reaches the number of rounds, nothing older is left to fold, so the loop ends.
  for (std::uint32_t keep = preserved; keep >= 1; --keep) {
    if (keep >= rounds.size()) break;
    const std::size_t older = rounds.size() - keep;
    std::vector<CompactionItem> items;
    std::uint64_t replaced_bytes = 0;
    for (std::size_t r = 0; r < older; ++r) {
      const auto& assistant = messages[rounds[r].assistant];
      const auto& user = messages[rounds[r].assistant + 1];
      items.push_back({assistant.content, true});
      items.push_back({user.content, false});
      replaced_bytes += assistant.content.size() + user.content.size();
    }
    const std::string summary = summarize_compacted_messages(items);
    const std::string header = prompt_text("compaction", "loopHeader");
    // A blank summary leaves the header alone. A summary that starts with '[' is used as it is.
    // Any other summary goes under the header on a new line.
    std::string content = core::is_blank(summary) ? header : (summary.starts_with('[') ? summary : header + "\n" + summary);
    result.rebudgetedRounds = static_cast<std::uint32_t>(older);
    // This counts the bytes replaced minus the summary's length, or 0 when the summary is longer.
    // It reflects the last try.
    result.compactedToolChars = saturate_u32(saturating_subtract(replaced_bytes, content.size()));

    working.assign(messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(prefix));
    working.push_back({ConsultAgentLoopRole::User, std::move(content)});
    // Everything from the first kept round onward is appended, including any messages after the
    // last pair.
    working.insert(working.end(), messages.begin() + static_cast<std::ptrdiff_t>(rounds[older].assistant), messages.end());
    working = shrink_largest_tool_results(std::move(working), prefix, budget);
    if (loop_estimate(working) <= budget) break;
  }
  // This covers the cases where no round could be folded, because working is still the original
  // list, and where every try stayed over budget.
  if (loop_estimate(working) > budget) working = shrink_largest_tool_results(std::move(working), prefix, budget);

  const std::uint64_t final_estimate = loop_estimate(working);
  result.messages = std::move(working);
  result.estimatedTotalInputTokens = saturate_u32(final_estimate);
  // The result counts as rebudgeted when rounds were folded or the estimate fell, even if it is
  // still over budget.
  result.rebudgeted = result.rebudgetedRounds != 0 || final_estimate < initial;
  return result;
}

core::Result<ConsultAgentLoopTokenBudgetInput> read_consult_loop_budget_input(const Json& value) {
  return core::read_record<ConsultAgentLoopTokenBudgetInput>(value, "ConsultAgentLoopTokenBudgetInput", kLoopInputFields);
}

Json consult_loop_budget_result_to_json(const ConsultAgentLoopTokenBudgetResult& result) {
  Json messages = Json::array();
  for (const auto& message : result.messages) {
    messages.push_back(Json{{"role", role_name(message.role)}, {"content", message.content}});
  }
  return Json{{"messages", std::move(messages)},
              {"rebudgeted", result.rebudgeted},
              {"rebudgetedRounds", result.rebudgetedRounds},
              {"compactedToolChars", result.compactedToolChars},
              {"estimatedTotalInputTokens", result.estimatedTotalInputTokens},
              {"inputTokenBudget", result.inputTokenBudget}};
}

void apply_consult_loop_budget_json(Json* worker_payload, const Json* session_settings) {
  // The function returns without changes when the payload is not an object, when it has no
  // consultGraphPrecompile object, or when that object has no messages.
  if (worker_payload == nullptr || !worker_payload->is_object()) return;
  const auto found = worker_payload->find("consultGraphPrecompile");
  if (found == worker_payload->end() || !found->is_object()) return;
  Json* compiled = &*found;
  const Json& listed = array_member(*compiled, "messages");
  if (listed.empty()) return;

  ConsultAgentLoopTokenBudgetInput input;
  for (const Json& item : listed) {
    const Json* role = core::find_key(item, "role");
    // An item without a string role is dropped from the list that gets written back. Any role
    // other than "assistant" or "system" is read as user.
    if (role == nullptr || !role->is_string()) continue;
    const std::string& name = role->get_ref<const std::string&>();
    const ConsultAgentLoopRole read_role = name == "assistant" ? ConsultAgentLoopRole::Assistant
                                           : name == "system"  ? ConsultAgentLoopRole::System
                                                               : ConsultAgentLoopRole::User;
    input.messages.push_back({read_role, std::string(text_member(item, "content"))});
  }
  static const Json kNoObject = Json::object();
  const Json* plan = core::find_key(*compiled, "turnPlan");
  const Json& turn_plan = plan != nullptr ? *plan : kNoObject;
  const Json* manifest = core::find_key(*compiled, "contextManifest");
  const Json* profile = manifest != nullptr ? core::find_key(*manifest, "consultProfile") : nullptr;

  // Without a prefixMessageCount in the plan, the whole list counts as prefix, so the budget
  // returns it unchanged.
  input.prefixMessageCount = static_cast<std::uint32_t>(
      non_negative_integer_at(turn_plan, "prefixMessageCount").value_or(input.messages.size()));
  // The window comes from the profile's contextWindowTokens, then from the session's
  // probedContextWindowTokens, and otherwise is 32768.
  std::optional<std::uint64_t> window = profile != nullptr ? non_negative_integer_at(*profile, "contextWindowTokens")
                                                           : std::nullopt;
  if (!window && session_settings != nullptr) window = non_negative_integer_at(*session_settings, "probedContextWindowTokens");
  input.contextWindowTokens = static_cast<std::uint32_t>(window.value_or(32768));
  input.maxOutputTokens = static_cast<std::uint32_t>(non_negative_integer_at(*compiled, "maxOutputTokens").value_or(4096));
  if (auto rounds = non_negative_integer_at(turn_plan, "preserveRecentRounds")) {
    input.preserveRecentRounds = static_cast<std::uint32_t>(*rounds);
  }

  const ConsultAgentLoopTokenBudgetResult result = apply_consult_loop_token_budget(input);
  Json budgeted = consult_loop_budget_result_to_json(result);
  (*compiled)["messages"] = std::move(budgeted["messages"]);
  budgeted.erase("messages");
  (*worker_payload)["consultGraphLoopRebudget"] = std::move(budgeted);
}

}  // namespace talmosk::consult_compile
