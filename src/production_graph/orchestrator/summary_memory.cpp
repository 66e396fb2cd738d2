/*
 * Folds many texts into one bounded memory block. The texts are split into trimmed lines, and only
 * the newest line of each key from summary_line_key is kept. Of those, the newest line_limit lines
 * are taken, then the oldest are dropped while the joined bytes pass byte_limit, and a last lone
 * line is cut by shorten_line. Every kept line is a string_view into the caller's texts, so only
 * the returned string owns its bytes.
 */
#include "production_graph/orchestrator/summary_memory.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <string_view>

#include "core/unicode.hpp"

namespace talmosk::production_graph {
namespace {

constexpr std::string_view kBullet = "\u2022";

// The line without its leading markers and white space, trimmed.
std::string_view summary_line_key(std::string_view line) {
  // Markers and white space are stripped in any mix and order until neither leads, so "## - Foo "
  // gives "Foo". A line of markers only gives an empty key, which the builder drops.
  while (!line.empty()) {
    if (line.front() == '#' || line.front() == '*' || line.front() == '-') {
      line.remove_prefix(1);
    } else if (line.starts_with(kBullet)) {
      line.remove_prefix(kBullet.size());
    } else {
      const std::string_view trimmed = core::trim_white_space(line);
      if (trimmed.empty()) return {};
      // This is the offset of the first non-white byte; zero means no white space leads, which
      // ends the loop.
      const auto leading = static_cast<std::size_t>(trimmed.data() - line.data());
      if (leading == 0) break;
      line.remove_prefix(leading);
    }
  }
  return core::trim_white_space(line);
}

std::string join_lines(const std::vector<std::string_view>& lines, std::size_t from) {
  std::string joined;
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (i > from) joined += '\n';
    joined += lines[i];
  }
  return joined;
}

std::size_t joined_size(const std::vector<std::string_view>& lines, std::size_t from) {
  std::size_t size = 0;
  // Each line after the first adds one byte for its line feed, so lines of 3 and 4 bytes join to 8
  // bytes.
  for (std::size_t i = from; i < lines.size(); ++i) size += lines[i].size() + (i > from ? 1 : 0);
  return size;
}

// The first `limit` bytes, backed off to a character boundary.
std::string_view utf8_head(std::string_view line, std::size_t limit) {
  // The end moves back over UTF-8 continuation bytes (10xxxxxx) so the cut falls before a lead
  // byte; an end at the line's length is left as it is.
  std::size_t end = std::min(limit, line.size());
  while (end > 0 && end < line.size() && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) --end;
  return line.substr(0, end);
}

std::string shorten_line(std::string_view line, std::size_t byte_limit) {
  const std::string_view head = utf8_head(line, byte_limit);
  constexpr std::array<std::string_view, 4> kCuts{" ", "\u104A", "\u104B", " - "};
  // Only the first cut mark found in the head counts: past the threshold it ends the line, else
  // the whole head is kept. With a limit of 100 the threshold is 55, so a last space at 70 cuts
  // there and one at 40 keeps all 100 bytes.
  const std::size_t threshold = byte_limit * 55 / 100;
  for (std::string_view cut : kCuts) {
    const std::size_t at = head.rfind(cut);
    if (at == std::string_view::npos) continue;
    if (at > threshold) return std::string(core::trim_white_space(head.substr(0, at)));
    break;
  }
  return std::string(core::trim_white_space(head));
}

}  // namespace

std::string build_summary_memory_text(const std::vector<std::string>& texts, std::size_t line_limit,
                                      std::size_t byte_limit) {
  std::vector<std::string_view> lines;
  for (const std::string& text : texts) {
    std::string_view rest(text);
    while (true) {
      const std::size_t feed = rest.find('\n');
      const std::string_view piece = core::trim_white_space(rest.substr(0, feed));
      if (!piece.empty()) lines.push_back(piece);
      if (feed == std::string_view::npos) break;
      rest.remove_prefix(feed + 1);
    }
  }
  std::vector<std::string_view> kept;
  std::set<std::string_view> seen;
  // Walking newest first makes the newest copy of a key the one kept; the reverse below restores
  // oldest-first order.
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    const std::string_view key = summary_line_key(*line);
    if (key.empty() || !seen.insert(key).second) continue;
    kept.push_back(*line);
  }
  std::reverse(kept.begin(), kept.end());
  std::size_t from = kept.size() > line_limit ? kept.size() - line_limit : 0;
  while (kept.size() - from >= 2 && joined_size(kept, from) > byte_limit) ++from;
  // The result is empty when nothing was kept or line_limit is zero; a single line still over
  // byte_limit falls through to shorten_line.
  if (from >= kept.size()) return {};
  if (joined_size(kept, from) <= byte_limit) return join_lines(kept, from);
  return shorten_line(kept.back(), byte_limit);
}

}  // namespace talmosk::production_graph
