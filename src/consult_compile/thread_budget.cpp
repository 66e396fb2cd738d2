/*
 * Estimates tokens from code-point counts and shrinks a consult thread's history to a budget
 * derived from the context window, output limit, reserve and history ratio.
 * fit_thread_history_to_budget first tries keeping the newest messages whole and folding the older
 * ones into a single summary message, built by summarize_compacted_messages and trimmed line by
 * line if needed. Failing that, it drops the oldest messages. fit_messages_to_budget then cuts or
 * removes leading messages until the estimate fits. Every step works on copies, and every size
 * figure comes from the same estimator.
 */
#include "consult_compile/thread_budget.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "consult_compile/data.hpp"
#include "core/text_join.hpp"
#include "core/unicode.hpp"

namespace talmosk::consult_compile {
namespace {

// Added once per message by estimate_messages_tokens, on top of its content estimate.
constexpr std::uint64_t kMessageOverhead = 4;
constexpr std::size_t kSummaryLineCharacters = 320;

// Any value that is not positive, NaN included (every comparison with NaN is false), gives 0;
// values at or above the 32-bit maximum saturate to it.
std::uint32_t floor_to_u32(double value) {
  if (!(value > 0)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(std::floor(value));
}

// Each code point is re-encoded alone so core::is_blank can judge it. Runs of blanks become one
// space, and leading or trailing blanks vanish, e.g. "  a \n b " gives "a b".
std::string collapse_white_space(std::string_view text) {
  std::vector<std::string> pieces;
  std::u32string current;
  for (char32_t c : core::to_code_points(text)) {
    const std::string encoded = core::from_code_points(std::u32string(1, c));
    if (core::is_blank(encoded)) {
      if (!current.empty()) pieces.push_back(core::from_code_points(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) pieces.push_back(core::from_code_points(current));
  return core::join_texts(pieces, " ");
}

// Empty pieces are kept: "a\n\nb" gives "a", "", "b", and an empty text gives one empty line.
std::vector<std::string> split_on_line_feed(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (true) {
    const std::size_t end = text.find('\n', at);
    lines.emplace_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos) return lines;
    at = end + 1;
  }
}

// The summary always goes first, as a user message, followed by the recent messages unchanged.
std::vector<TurnMessage> summary_candidate(const std::string& summary, const std::vector<TurnMessage>& recent) {
  std::vector<TurnMessage> candidate{{"user", summary}};
  candidate.insert(candidate.end(), recent.begin(), recent.end());
  return candidate;
}

}  // namespace

// Example: ten ASCII characters give ceil(10 / 4.0) = 3; ten characters of which two are above
// U+007F (20 %) give ceil(10 / 2.2) = 5.
std::uint32_t estimate_text_tokens(std::string_view text) {
  const std::u32string characters = core::to_code_points(core::trim_white_space(text));
  if (characters.empty()) return 0;
  const auto n = static_cast<double>(characters.size());
  const auto above_ascii = static_cast<double>(
      std::count_if(characters.begin(), characters.end(), [](char32_t c) { return c > 0x7F; }));
  const double divisor = above_ascii / n > 0.15 ? 2.2 : 4.0;
  return std::max<std::uint32_t>(1, floor_to_u32(std::ceil(n / divisor)));
}

std::uint64_t estimate_messages_tokens(const std::vector<TurnMessage>& messages) {
  std::uint64_t total = 0;
  for (const TurnMessage& message : messages) total += estimate_text_tokens(message.content) + kMessageOverhead;
  return total;
}

// Example: a 4096 window gives floor(737.28) = 737; 2048 gives 368, raised to 512; 8192 gives
// 1474.
std::uint32_t default_reserve_tokens(std::uint32_t context_window_tokens) {
  if (context_window_tokens > 8192) return 6000;
  return std::clamp<std::uint32_t>(floor_to_u32(context_window_tokens * 0.18), 512, 6000);
}

std::vector<CompactionItem> collect_compaction_items(const std::vector<TurnMessage>& messages) {
  std::vector<CompactionItem> items;
  for (const TurnMessage& message : messages) {
    if (message.role == "user" || message.role == "assistant") {
      items.push_back({message.content, message.role == "assistant"});
    }
  }
  return items;
}

std::vector<TurnMessage> compaction_items_to_messages(const std::vector<CompactionItem>& items) {
  std::vector<TurnMessage> messages;
  for (const CompactionItem& item : items) messages.push_back({item.from_assistant ? "assistant" : "user", item.text});
  return messages;
}

// The header line comes first and is omitted with the rest when there are no items. Each
// captured-proposals match becomes its own line, added only if that exact line is not already
// present. The item's remaining text, with every match removed and white space collapsed, follows
// with a role prefix. Texts over 320 code points keep 319 plus an ellipsis.
std::string summarize_compacted_messages(const std::vector<CompactionItem>& items) {
  if (items.empty()) return {};
  const core::Regex& captured = consult_pattern("captured proposals regex");
  std::vector<std::string> lines{prompt_text("compaction", "threadHeader")};
  for (const CompactionItem& item : items) {
    for (const auto& match : captured.find_all(item.text)) {
      std::string note(item.text.substr(match.begin(), match.end() - match.begin()));
      if (std::find(lines.begin(), lines.end(), note) == lines.end()) lines.push_back(std::move(note));
    }
    std::string text = collapse_white_space(captured.replace_all(item.text, ""));
    if (text.empty()) continue;
    if (core::code_point_count(text) > kSummaryLineCharacters) {
      text = std::string(core::prefix_code_points(text, kSummaryLineCharacters - 1)) + "…";
    }
    lines.push_back(std::string(item.from_assistant ? "Assistant" : "User") + ": " + text);
  }
  return core::join_texts(lines, "\n");
}

// Drops the fewest lines after the first needed to fit. On pass j the candidate keeps the first
// line plus lines j onward, so j − 1 lines after the header are gone. If nothing fits, only the
// first line is returned, even if it is over budget.
std::string trim_text_lines_to_budget(std::string_view text, std::uint64_t budget) {
  if (estimate_text_tokens(text) <= budget) return std::string(text);
  const std::vector<std::string> lines = split_on_line_feed(text);
  for (std::size_t j = 1; j < lines.size(); ++j) {
    std::vector<std::string> kept{lines.front()};
    kept.insert(kept.end(), lines.begin() + static_cast<std::ptrdiff_t>(j), lines.end());
    std::string candidate = core::join_texts(kept, "\n");
    if (estimate_text_tokens(candidate) <= budget) return candidate;
  }
  return lines.front();
}

// Cuts to 85 % of the code points per pass, stopping once below 49 code points, so the result can
// remain over budget. Example: 100 code points go to 85, 72, 61, 51, 43, and the loop stops.
TurnMessage truncate_message_to_budget(const TurnMessage& message, std::uint64_t budget) {
  if (estimate_text_tokens(message.content) <= budget) return message;
  std::string text = message.content;
  while (core::code_point_count(text) >= 49 && estimate_text_tokens(text) > budget) {
    const auto keep = static_cast<std::size_t>(std::floor(0.85 * static_cast<double>(core::code_point_count(text))));
    const std::string_view cut = core::prefix_code_points(text, keep);
    // Only trailing white space goes; a cut of nothing but white space leaves nothing.
    const std::string_view trimmed = core::trim_white_space(cut);
    text = trimmed.empty() ? std::string() : std::string(cut.substr(0, trimmed.data() + trimmed.size() - cut.data()));
  }
  // A text cut away entirely is replaced by the thread header text rather than left empty;
  // otherwise the truncated marker is appended.
  if (text.empty()) return {message.role, prompt_text("compaction", "threadHeader")};
  return {message.role, text + prompt_text("compaction", "truncatedMarker")};
}

// While more than one message remains and the total is over budget, the front message is offered
// whatever the others leave, but never less than 32 tokens. The cut is kept only if it lowered the
// estimate; otherwise the message is removed, which prevents a loop in which the appended marker
// keeps the size unchanged. A last remaining message is truncated to the whole budget.
std::vector<TurnMessage> fit_messages_to_budget(std::vector<TurnMessage> messages, std::uint64_t budget) {
  if (messages.empty() || estimate_messages_tokens(messages) <= budget) return messages;
  while (messages.size() > 1 && estimate_messages_tokens(messages) > budget) {
    const std::vector<TurnMessage> others(messages.begin() + 1, messages.end());
    const std::uint64_t share = std::max<std::uint64_t>(saturating_subtract(budget, estimate_messages_tokens(others)), 32);
    const std::uint32_t before = estimate_text_tokens(messages.front().content);
    TurnMessage cut = truncate_message_to_budget(messages.front(), share);
    if (estimate_text_tokens(cut.content) < before) {
      messages.front() = std::move(cut);
    } else {
      messages.erase(messages.begin());
    }
  }
  if (messages.size() == 1 && estimate_text_tokens(messages.front().content) + kMessageOverhead > budget) {
    messages.front() = truncate_message_to_budget(messages.front(), budget);
  }
  return messages;
}

// Example: user "a", user " b ", system "s", system "t" gives user "a\n\nb" followed by the two
// system messages unchanged. An empty side is dropped rather than joined.
std::vector<TurnMessage> merge_adjacent_same_role_messages(const std::vector<TurnMessage>& messages) {
  std::vector<TurnMessage> merged;
  for (const TurnMessage& message : messages) {
    const bool mergeable = message.role == "user" || message.role == "assistant";
    if (mergeable && !merged.empty() && merged.back().role == message.role) {
      const std::string earlier = core::trimmed_text(merged.back().content);
      const std::string later = core::trimmed_text(message.content);
      merged.back().content = earlier.empty() ? later : (later.empty() ? earlier : earlier + "\n\n" + later);
      continue;
    }
    merged.push_back(message);
  }
  return merged;
}

// Example: window 8192, output 1024, default reserve 1474, and 200 fixed tokens give available
// 5694, remainder 5494, and budget floor(5494 × 0.72) = 3955. The floors of 1024 and 512 keep tiny
// windows from reaching zero. The 8 added to fixed_tokens is part of the fixed cost.
ThreadHistoryFit fit_thread_history_to_budget(const ThreadHistoryBudgetInput& input) {
  const std::vector<TurnMessage>& messages = input.messages;
  const std::size_t n = messages.size();
  const std::uint64_t window = input.context_window_tokens;
  const std::uint64_t reserve = input.reserve_tokens.value_or(default_reserve_tokens(input.context_window_tokens));
  const double ratio = input.history_ratio.value_or(0.72);
  const std::uint64_t fixed_tokens =
      std::uint64_t{estimate_text_tokens(input.system_text)} + estimate_text_tokens(input.user_text) + 8;
  const std::uint64_t available =
      std::max<std::uint64_t>(saturating_subtract(saturating_subtract(window, input.max_output_tokens), reserve), 1024);
  const std::uint64_t remainder = std::max<std::uint64_t>(saturating_subtract(available, fixed_tokens), 512);
  const std::uint32_t budget = floor_to_u32(static_cast<double>(remainder) * ratio);
  // keep ends up within [min(2, n), n]. When keep equals n (eight or fewer messages by default),
  // the compaction loop below never runs, and the fallback of dropping messages is used directly.
  std::uint64_t keep = std::min<std::uint64_t>(input.keep_recent_messages.value_or(8), n);
  keep = std::min<std::uint64_t>(std::max<std::uint64_t>(keep, 2), n);

  ThreadHistoryFit fit;
  fit.history_token_budget = budget;
  if (n == 0 || estimate_messages_tokens(messages) <= budget) {
    fit.messages = fit_messages_to_budget(messages, budget);
  } else {
    bool accepted = false;
    // Each pass folds two more messages into the summary, e.g. n = 10 tries keeping 8, 6, 4, then
    // 2 recent messages. The first candidate that fits is accepted.
    while (keep >= 2 && keep < n) {
      const std::size_t older = n - keep;
      const std::vector<TurnMessage> first(messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(older));
      const std::vector<TurnMessage> recent(messages.begin() + static_cast<std::ptrdiff_t>(older), messages.end());
      const std::string summary = summarize_compacted_messages(collect_compaction_items(first));
      std::vector<TurnMessage> candidate = summary_candidate(summary, recent);
      if (estimate_messages_tokens(candidate) > budget) {
        // The summary gets what the recent messages leave, minus 8, and never less than 64 tokens.
        const std::uint64_t summary_budget =
            std::max<std::uint64_t>(64, saturating_subtract(saturating_subtract(budget, estimate_messages_tokens(recent)), 8));
        candidate = summary_candidate(trim_text_lines_to_budget(summary, summary_budget), recent);
      }
      if (estimate_messages_tokens(candidate) <= budget) {
        fit.messages = fit_messages_to_budget(merge_adjacent_same_role_messages(candidate), budget);
        fit.dropped_message_count = older;
        fit.compacted = true;
        accepted = true;
        break;
      }
      keep = saturating_subtract(keep, 2);
    }
    // The oldest messages are dropped one at a time, but never the last two, and only when there
    // are at least three. Only when the result fits does `compacted` mean something was dropped.
    // Otherwise same-role runs are merged, and leading messages are cut by fit_messages_to_budget,
    // with `compacted` left false.
    if (!accepted) {
      std::vector<TurnMessage> working = messages;
      std::uint64_t dropped = 0;
      if (n >= 3) {
        while (dropped < n - 2 && estimate_messages_tokens(working) > budget) {
          working.erase(working.begin());
          ++dropped;
        }
      }
      fit.dropped_message_count = dropped;
      if (estimate_messages_tokens(working) <= budget) {
        fit.messages = fit_messages_to_budget(working, budget);
        fit.compacted = dropped > 0;
      } else {
        fit.messages = fit_messages_to_budget(merge_adjacent_same_role_messages(working), budget);
      }
    }
  }
  // Both figures are recomputed from the final messages and saturated to 32 bits, so they can show
  // an unmet budget.
  fit.estimated_history_tokens = saturate_u32(estimate_messages_tokens(fit.messages));
  fit.estimated_total_input_tokens = saturate_u32(fit.estimated_history_tokens + fixed_tokens);
  return fit;
}

}  // namespace talmosk::consult_compile
