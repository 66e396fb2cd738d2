// The message list of a consult turn: the thread history parsed from its
// stored form, windowed by age and count (stale messages fold into one
// summary, messages that carried captured proposals stay), fitted to the
// history budget, and assembled behind the system message and before the
// user turn.
//
// Pure functions of their inputs and, when no time is given, of the clock
// (core/clock.hpp, injectable in tests). Safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "consult_compile/thread_budget.hpp"
#include "core/json.hpp"

namespace talmosk::consult_compile {

struct ThreadHistoryMessage {
  std::string role;
  std::string content;
  std::optional<std::string> created_at;
  std::optional<core::Json> harness;
};

struct ThreadWindowPolicy {
  std::uint64_t stale_after_hours = 72;
  std::uint64_t max_recent_messages = 24;
  bool enabled = true;
  bool keep_proposal_capture_messages = true;
};

struct TurnMessagesInput {
  std::optional<std::uint64_t> keep_recent_messages;
  std::optional<std::uint64_t> recent_message_limit;  // 96 when absent
  std::optional<std::int64_t> now_ms;                 // the clock when absent
  std::optional<std::uint32_t> reserve_tokens;
  std::optional<ThreadWindowPolicy> window_policy;
  std::vector<ThreadHistoryMessage> history;
  std::string_view system_text;
  std::string_view user_text;
  std::uint32_t context_window_tokens = 0;
  std::uint32_t max_output_tokens = 0;
};

struct TurnMessages {
  ThreadHistoryFit fit;
  std::uint64_t compiled_message_count = 0;
};

std::optional<ThreadHistoryMessage> parse_thread_history_message(const core::Json& value);
std::vector<ThreadHistoryMessage> parse_thread_history(const core::Json& history);

// All-digit text as Unix milliseconds, or "<date>T<time>[.<fraction>]Z".
std::optional<std::int64_t> parse_message_time_ms(const std::optional<std::string>& text);
std::optional<std::int64_t> days_from_civil(std::int64_t year, std::uint64_t month, std::uint64_t day);

bool holds_proposal_capture(const ThreadHistoryMessage& message);

struct ThreadHistoryWindow {
  std::vector<ThreadHistoryMessage> stay;
  std::vector<ThreadHistoryMessage> stale;
};
ThreadHistoryWindow select_thread_history_window(const std::vector<ThreadHistoryMessage>& history,
                                                 const ThreadWindowPolicy& policy, std::int64_t now_ms);

TurnMessages compile_turn_messages(const TurnMessagesInput& input);

// System message (always), the fitted messages, then the user turn: the
// trimmed hints block and the trimmed user text joined by a blank line
// (left out when both are empty).
std::vector<TurnMessage> assemble_turn_messages(std::string_view system_text, const std::vector<TurnMessage>& fitted,
                                                std::string_view user_text, std::string_view hints_block);

}  // namespace talmosk::consult_compile
