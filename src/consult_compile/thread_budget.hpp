// Token estimates and the thread-history budget of a consult turn: the most
// recent messages stay as they are, older ones fold into one summary message,
// and as a last resort the oldest are dropped and what is left is cut, so the
// history fits a share of the context window.
//
// Pure computations on values; nothing fails. A budget that cannot be met is
// visible in the figures (`estimatedHistoryTokens` above
// `historyTokenBudget`). Safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talmosk::consult_compile {

struct TurnMessage {
  std::string role;
  std::string content;

  bool operator==(const TurnMessage&) const = default;
};

struct ThreadHistoryBudgetInput {
  std::vector<TurnMessage> messages{};  // oldest first
  std::string_view system_text{};
  std::string_view user_text{};
  std::uint32_t context_window_tokens = 0;
  std::uint32_t max_output_tokens = 0;
  std::optional<std::uint32_t> reserve_tokens{};
  std::optional<double> history_ratio{};          // 0.72 when absent
  std::optional<std::uint64_t> keep_recent_messages{};  // 8 when absent
};

struct ThreadHistoryFit {
  std::vector<TurnMessage> messages;
  std::uint64_t dropped_message_count = 0;
  std::uint32_t estimated_history_tokens = 0;
  std::uint32_t history_token_budget = 0;
  std::uint32_t estimated_total_input_tokens = 0;
  bool compacted = false;
};

struct CompactionItem {
  std::string text;
  bool from_assistant = false;
};

// Characters (trimmed) divided by 4.0, or by 2.2 when more than 15 % of them
// lie above U+007F, rounded up; 0 for a blank text, else at least 1.
std::uint32_t estimate_text_tokens(std::string_view text);
// The sum of the contents' estimates plus 4 per message.
std::uint64_t estimate_messages_tokens(const std::vector<TurnMessage>& messages);

// The reserve held back from a window: 6000 above 8192 tokens, else 18 % of
// the window held within 512..6000.
std::uint32_t default_reserve_tokens(std::uint32_t context_window_tokens);

ThreadHistoryFit fit_thread_history_to_budget(const ThreadHistoryBudgetInput& input);

std::string summarize_compacted_messages(const std::vector<CompactionItem>& items);
std::vector<CompactionItem> collect_compaction_items(const std::vector<TurnMessage>& messages);
std::vector<TurnMessage> compaction_items_to_messages(const std::vector<CompactionItem>& items);
std::string trim_text_lines_to_budget(std::string_view text, std::uint64_t budget);
std::vector<TurnMessage> fit_messages_to_budget(std::vector<TurnMessage> messages, std::uint64_t budget);
TurnMessage truncate_message_to_budget(const TurnMessage& message, std::uint64_t budget);
// Runs of "user" or "assistant" messages joined with a blank line between
// their trimmed contents; other roles never merge.
std::vector<TurnMessage> merge_adjacent_same_role_messages(const std::vector<TurnMessage>& messages);

}  // namespace talmosk::consult_compile
