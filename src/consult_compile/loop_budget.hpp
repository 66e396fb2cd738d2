// The consult-loop token budget: between the provider rounds of one consult
// turn, the turn's opening messages stay, the most recent tool rounds stay,
// older rounds fold into one summary message and the largest tool results
// are cut, so the next round fits the input budget of the context window.
//
// Pure computations except `apply_consult_loop_budget_json`, which rewrites
// the worker payload its caller owns. Nothing here fails but the strict
// reading of the host method's input. Safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "consult_compile/thread_budget.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::consult_compile {

enum class ConsultAgentLoopRole { System, User, Assistant };

struct ConsultAgentLoopBudgetMessage {
  ConsultAgentLoopRole role = ConsultAgentLoopRole::User;
  std::string content;
};

struct ConsultAgentLoopTokenBudgetInput {
  std::vector<ConsultAgentLoopBudgetMessage> messages;
  std::uint32_t prefixMessageCount = 0;
  std::uint32_t contextWindowTokens = 0;
  std::uint32_t maxOutputTokens = 0;
  std::optional<std::uint32_t> toolReserveTokens;     // 384 when absent
  std::optional<std::uint32_t> preserveRecentRounds;  // 2 when absent, 0 counts as 1
};

struct ConsultAgentLoopTokenBudgetResult {
  std::vector<ConsultAgentLoopBudgetMessage> messages;
  bool rebudgeted = false;
  std::uint32_t rebudgetedRounds = 0;
  std::uint32_t compactedToolChars = 0;
  std::uint32_t estimatedTotalInputTokens = 0;
  std::uint32_t inputTokenBudget = 0;
};

// (W ⊖ the output reserve, 45 % of W held within 512..O) ⊖ T, at least 512.
std::uint32_t resolve_consult_loop_input_token_budget(std::uint32_t context_window_tokens,
                                                      std::uint32_t max_output_tokens,
                                                      std::uint32_t tool_reserve_tokens);

ConsultAgentLoopTokenBudgetResult apply_consult_loop_token_budget(const ConsultAgentLoopTokenBudgetInput& input);

std::vector<ConsultAgentLoopBudgetMessage> shrink_largest_tool_results(std::vector<ConsultAgentLoopBudgetMessage> messages,
                                                                      std::size_t prefix, std::uint32_t budget);

// Strict reading of the host method's input ("struct
// ConsultAgentLoopTokenBudgetInput", "struct ConsultAgentLoopBudgetMessage").
core::Result<ConsultAgentLoopTokenBudgetInput> read_consult_loop_budget_input(const core::Json& value);
core::Json consult_loop_budget_result_to_json(const ConsultAgentLoopTokenBudgetResult& result);

// Budgets the compiled turn held in a consult worker payload: rewrites
// `consultGraphPrecompile.messages` and sets `consultGraphLoopRebudget`.
// `worker_payload` may be null (nothing happens); `session_settings` are the
// session's provider settings, read for `probedContextWindowTokens`.
void apply_consult_loop_budget_json(core::Json* worker_payload, const core::Json* session_settings);

}  // namespace talmosk::consult_compile
