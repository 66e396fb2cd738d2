/*
 * Turns stored thread-history JSON into the history messages of a consult turn.
 * parse_thread_history reads the entries, select_thread_history_window splits them into messages
 * that stay and stale ones by age, count and proposal capture, and compile_turn_messages converts
 * both sides through note_captured_proposals. There, the stale side becomes a leading summary and
 * the result is fitted to the token budget. assemble_turn_messages then frames the fitted history
 * between a system message and the final user message. Time comes from the input when given, else
 * from core::now.
 */
#include "consult_compile/turn_messages.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <set>

#include "chat_harness/proposal_notes.hpp"
#include "consult_compile/data.hpp"
#include "core/clock.hpp"
#include "core/unicode.hpp"

namespace talmosk::consult_compile {
namespace {

using core::Json;

constexpr std::int64_t kHourMs = 3'600'000;

// Wide enough for any sum and product of two 64-bit values below; a GCC
// extension, said so, for -Wpedantic.
__extension__ using Int128 = __int128;

// An empty text is not all digits, so empty pieces fail every parse below.
bool all_ascii_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Decimal with an optional sign ("+" only when `allow_minus` is false).
template <class Int>
std::optional<Int> parse_decimal(std::string_view text, bool allow_minus) {
  // A leading "+" is always accepted. With `allow_minus` false, a "-" is left in place, so the
  // digit check then rejects it.
  bool negative = false;
  if (text.starts_with('+')) {
    text.remove_prefix(1);
  } else if (allow_minus && text.starts_with('-')) {
    negative = true;
    text.remove_prefix(1);
  }
  if (!all_ascii_digits(text)) return std::nullopt;
  Int128 value = 0;
  for (char c : text) {
    value = value * 10 + (c - '0');
    // The bound is one above the maximum, so the magnitude of a signed minimum still parses:
    // "-2147483648" reaches 2147483648 and negates into range for int32. Stopping there also keeps
    // the 128-bit accumulator from overflowing.
    if (value > static_cast<Int128>(std::numeric_limits<Int>::max()) + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value < static_cast<Int128>(std::numeric_limits<Int>::min()) ||
      value > static_cast<Int128>(std::numeric_limits<Int>::max())) {
    return std::nullopt;
  }
  return static_cast<Int>(value);
}

// Empty pieces are kept: "a::b" gives "a", "", "b".
std::vector<std::string_view> split_at(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t at = 0;
  while (true) {
    const std::size_t end = text.find(separator, at);
    pieces.push_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos) return pieces;
    at = end + 1;
  }
}

// A clock reading before the epoch is reported as 0.
std::int64_t clock_now_ms() {
  const auto since_epoch = core::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

// The message is rebuilt as a stored record with its harness, if any, so note_captured_proposals
// can rewrite it. When that call yields no value, the message is left out of the turn.
std::optional<TurnMessage> to_turn_message(const ThreadHistoryMessage& message) {
  Json stored{{"role", message.role}, {"content", message.content}};
  if (message.harness) stored["harness"] = *message.harness;
  auto noted = chat_harness::note_captured_proposals(stored);
  if (!noted) return std::nullopt;
  return TurnMessage{std::string(text_member(*noted, "role")), std::string(text_member(*noted, "content"))};
}

std::vector<TurnMessage> to_turn_messages(const std::vector<ThreadHistoryMessage>& messages) {
  std::vector<TurnMessage> turned;
  for (const auto& message : messages) {
    if (auto turn = to_turn_message(message)) turned.push_back(std::move(*turn));
  }
  return turned;
}

}  // namespace

// Both `role` and `content` must be strings. `harness` is copied whatever JSON type it holds.
std::optional<ThreadHistoryMessage> parse_thread_history_message(const Json& value) {
  const Json* role = core::find_key(value, "role");
  const Json* content = core::find_key(value, "content");
  if (role == nullptr || !role->is_string() || content == nullptr || !content->is_string()) return std::nullopt;
  ThreadHistoryMessage message{role->get<std::string>(), content->get<std::string>(), core::string_at(value, "createdAt"),
                               std::nullopt};
  if (const Json* harness = core::find_key(value, "harness")) message.harness = *harness;
  return message;
}

// A value that is not an array gives no messages, and invalid entries are skipped silently.
std::vector<ThreadHistoryMessage> parse_thread_history(const Json& history) {
  std::vector<ThreadHistoryMessage> messages;
  if (!history.is_array()) return messages;
  for (const Json& item : history) {
    if (auto message = parse_thread_history_message(item)) messages.push_back(std::move(*message));
  }
  return messages;
}

// Accepts only month 1..12 and day 1..31, and counts days from 1970-01-01 with March-based years
// in 400-year eras. Example: 1970-01-01 gives y = 1969, era 4, yoe 369, doy 306, doe 135080, and
// 584388 + 135080 − 719468 = 0.
std::optional<std::int64_t> days_from_civil(std::int64_t year, std::uint64_t month, std::uint64_t day) {
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  const std::int64_t y = year - (month <= 2 ? 1 : 0);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t m = static_cast<std::int64_t>(month);
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + static_cast<std::int64_t>(day) - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Accepts an all-digit epoch in milliseconds or a text in the form YYYY-MM-DDTHH:MM:SS[.fff]Z.
// Example: "1970-01-02T01:00:00.25Z" gives 86400000 + 3600000 + 250 = 90000250. Date or clock
// pieces beyond the third are not read.
std::optional<std::int64_t> parse_message_time_ms(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view trimmed = core::trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  if (all_ascii_digits(trimmed)) return parse_decimal<std::int64_t>(trimmed, false);
  if (!trimmed.ends_with('Z')) return std::nullopt;
  trimmed.remove_suffix(1);
  const std::size_t t = trimmed.find('T');
  if (t == std::string_view::npos) return std::nullopt;
  const auto date = split_at(trimmed.substr(0, t), '-');
  if (date.size() < 3) return std::nullopt;
  const auto year = parse_decimal<std::int32_t>(date[0], true);
  const auto month = parse_decimal<std::uint64_t>(date[1], false);
  const auto day = parse_decimal<std::uint64_t>(date[2], false);
  if (!year || !month || !day) return std::nullopt;

  std::string_view time = trimmed.substr(t + 1);
  std::int64_t millis = 0;
  if (const std::size_t dot = time.find('.'); dot != std::string_view::npos) {
    // Only the first three fraction digits count, padded on the right, so ".5" is 500 ms and
    // ".12345" is 123 ms.
    std::string fraction(time.substr(dot + 1, 3));
    fraction.resize(3, '0');
    const auto parsed = parse_decimal<std::int64_t>(fraction, true);
    if (!parsed) return std::nullopt;
    millis = *parsed;
    time = time.substr(0, dot);
  }
  const auto clock = split_at(time, ':');
  if (clock.size() < 3) return std::nullopt;
  const auto hours = parse_decimal<std::int64_t>(clock[0], true);
  const auto minutes = parse_decimal<std::int64_t>(clock[1], true);
  const auto seconds = parse_decimal<std::int64_t>(clock[2], true);
  if (!hours || !minutes || !seconds) return std::nullopt;
  const auto days = days_from_civil(*year, *month, *day);
  if (!days) return std::nullopt;
  // Wrapping arithmetic: the components are not range-checked.
  const auto total = static_cast<std::uint64_t>(*days) * 86'400'000ULL + static_cast<std::uint64_t>(*hours) * 3'600'000ULL +
                     static_cast<std::uint64_t>(*minutes) * 60'000ULL + static_cast<std::uint64_t>(*seconds) * 1000ULL +
                     static_cast<std::uint64_t>(millis);
  return static_cast<std::int64_t>(total);
}

// True only for an assistant message whose harness has a non-empty `style`, `world` or `metadata`
// array under `proposalCapture`.
bool holds_proposal_capture(const ThreadHistoryMessage& message) {
  if (message.role != "assistant" || !message.harness) return false;
  const Json* capture = core::find_key(*message.harness, "proposalCapture");
  if (capture == nullptr) return false;
  for (std::string_view key : {"style", "world", "metadata"}) {
    const Json* list = core::find_key(*capture, key);
    if (list != nullptr && list->is_array() && !list->empty()) return true;
  }
  return false;
}

// Output keeps history order on both sides. When no message has a readable time, age filters
// nothing. A message passes if it is untimed, if it holds a capture and the policy keeps those, or
// if it is no older than the stale limit. The 128-bit arithmetic keeps the limit and the age from
// overflowing.
ThreadHistoryWindow select_thread_history_window(const std::vector<ThreadHistoryMessage>& history,
                                                 const ThreadWindowPolicy& policy, std::int64_t now_ms) {
  ThreadHistoryWindow window;
  if (history.empty()) return window;
  if (!policy.enabled) {
    window.stay = history;
    return window;
  }
  std::vector<std::optional<std::int64_t>> times;
  for (const auto& message : history) times.push_back(parse_message_time_ms(message.created_at));
  const bool any_time = std::any_of(times.begin(), times.end(), [](const auto& time) { return time.has_value(); });
  const auto limit = static_cast<Int128>(policy.stale_after_hours) * kHourMs;

  std::vector<std::size_t> passing;
  for (std::size_t i = 0; i < history.size(); ++i) {
    const bool passes = !any_time || (policy.keep_proposal_capture_messages && holds_proposal_capture(history[i])) ||
                        !times[i] || static_cast<Int128>(now_ms) - *times[i] <= limit;
    if (passes) passing.push_back(i);
  }
  std::set<std::size_t> kept(passing.begin(), passing.end());
  // Over the cap, the last max_recent passing messages stay, plus every passing capture holder,
  // whatever the keep flag says. Example: with a cap of 3, passing indices 0, 2, 4, 5, 7, and a
  // capture at 2, the kept messages are 2, 4, 5 and 7.
  if (passing.size() > policy.max_recent_messages) {
    kept.clear();
    kept.insert(passing.end() - static_cast<std::ptrdiff_t>(policy.max_recent_messages), passing.end());
    for (std::size_t i : passing) {
      if (holds_proposal_capture(history[i])) kept.insert(i);
    }
  }
  for (std::size_t i = 0; i < history.size(); ++i) (kept.contains(i) ? window.stay : window.stale).push_back(history[i]);
  return window;
}

TurnMessages compile_turn_messages(const TurnMessagesInput& input) {
  const ThreadWindowPolicy policy = input.window_policy.value_or(ThreadWindowPolicy{});
  const std::int64_t now = input.now_ms ? *input.now_ms : clock_now_ms();
  const ThreadHistoryWindow window = select_thread_history_window(input.history, policy, now);

  // The cap of 96 applies after conversion and keeps the newest. The count returned alongside the
  // fit is taken after this cap.
  std::vector<TurnMessage> recent = to_turn_messages(window.stay);
  const std::uint64_t limit = input.recent_message_limit.value_or(96);
  if (recent.size() > limit) recent.erase(recent.begin(), recent.end() - static_cast<std::ptrdiff_t>(limit));
  const std::vector<TurnMessage> stale = to_turn_messages(window.stale);

  std::vector<TurnMessage> working = recent;
  if (!stale.empty()) {
    std::string summary = summarize_compacted_messages(collect_compaction_items(stale));
    if (!summary.empty()) working.insert(working.begin(), TurnMessage{"user", std::move(summary)});
  }
  // history_ratio is passed as absent, so the budget uses 0.72.
  ThreadHistoryBudgetInput budget_input{std::move(working),        input.system_text,       input.user_text,
                                        input.context_window_tokens, input.max_output_tokens, input.reserve_tokens,
                                        std::nullopt,               input.keep_recent_messages};
  return {fit_thread_history_to_budget(budget_input), stale.size() + recent.size()};
}

// The system message is always first, even when its trimmed text is empty. Hints precede the user
// text with a blank line between them, and the final user message is omitted when both are blank.
std::vector<TurnMessage> assemble_turn_messages(std::string_view system_text, const std::vector<TurnMessage>& fitted,
                                                std::string_view user_text, std::string_view hints_block) {
  const std::string hints = core::trimmed_text(hints_block);
  const std::string user = core::trimmed_text(user_text);
  std::vector<TurnMessage> messages{{"system", core::trimmed_text(system_text)}};
  messages.insert(messages.end(), fitted.begin(), fitted.end());
  std::string turn = hints.empty() ? user : (user.empty() ? hints : hints + "\n\n" + user);
  if (!turn.empty()) messages.push_back({"user", std::move(turn)});
  return messages;
}

}  // namespace talmosk::consult_compile
