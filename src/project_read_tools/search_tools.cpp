/*
 * Implements the search and resolution tools on a read-tools batch input. Each tool takes its
 * query from the arguments and the input, then ranks or filters chapters, World Bible entries or
 * decision ledger entries. It answers a ToolText whose text lists the hits one per line and whose
 * extras carry the ids found. resolve_chapter_attach works differently: it looks for chapter
 * numbers and titles inside the user message and answers the deduplicated chapter ids, capped at
 * eight.
 */
#include "project_read_tools/search_tools.hpp"

#include <algorithm>
#include <charconv>

#include "core/unicode.hpp"
#include "project_read_tools/corpus_search.hpp"
#include "project_read_tools/entry_lines.hpp"
#include "project_read_tools/record_fields.hpp"
#include "project_read_tools/tool_args.hpp"

namespace talmosk::project_read_tools {
namespace {

using core::Json;

// Default topK counts, used when the arguments give none, a negative value or a non-integer.
// Titles shorter than kMinTitleBytes are never matched against the message.
constexpr std::size_t kChapterSearchHits = 3;
constexpr std::size_t kWorldLoreHits = 5;
constexpr std::size_t kDecisionHits = 6;
constexpr std::size_t kMaxResolvedChapters = 8;
constexpr std::size_t kMinTitleBytes = 3;

// A ranked World Bible entry. The pointer refers into input.scope, so a hit must not outlive the
// batch input.
struct LoreHit {
  const Json* entry;
  std::int32_t score;
};

// Chapter numbers the message names as "chapter <digits>", 1-based.
std::vector<std::size_t> chapter_number_references(std::string_view message, std::size_t chapter_count) {
  constexpr std::string_view kWord = "chapter ";
  std::vector<std::size_t> positions;
  // The next search starts right after the word just found, so each "chapter " occurrence is tried
  // once. Only the lowercase spelling with one following space is recognised.
  for (std::size_t at = message.find(kWord); at != std::string_view::npos; at = message.find(kWord, at)) {
    at += kWord.size();
    std::size_t end = at;
    while (end < message.size() && message[end] >= '0' && message[end] <= '9') ++end;
    std::uint64_t value = 0;
    const auto [ptr, error] = std::from_chars(message.data() + at, message.data() + end, value);
    // A match with no digits, a value too large for 64 bits, or a value outside 1..chapter_count
    // is skipped. For example, "chapter 3 and chapter 12" with ten chapters yields {2}. Repeated
    // numbers are kept, and the caller deduplicates the ids.
    if (end > at && error == std::errc() && value >= 1 && value <= chapter_count) positions.push_back(value - 1);
  }
  return positions;
}

}  // namespace

// Ranking and rendering belong to rank_chapter_corpus. This only passes topK (default 3) and moves
// its text and chapter ids into the reply.
ToolText search_chapters(const Json& args, const ReadToolsBatchInput& input) {
  ChapterCorpusHits hits =
      rank_chapter_corpus(input.chapters, derive_search_query(args, input), count_arg(args, "topK", kChapterSearchHits));
  ToolText out;
  out.text = std::move(hits.text);
  out.extras.discovered_chapter_ids = std::move(hits.chapter_ids);
  return out;
}

ToolText search_world_lore(const Json& args, const ReadToolsBatchInput& input) {
  ToolText out;
  // The id list is set before any early return, so even an empty answer carries an empty list
  // rather than none.
  out.extras.discovered_entry_ids = std::vector<std::string>();
  const std::string query = derive_search_query(args, input);
  const std::size_t top_k = count_arg(args, "topK", kWorldLoreHits);
  const std::string_view trimmed = core::trim_white_space(query);
  // A blank query answers empty text and an empty id list without scanning any entries.
  if (trimmed.empty()) return out;
  const std::vector<std::string> terms = search_terms(trimmed);
  std::vector<LoreHit> hits;
  for (const Json& entry : list_field(object_field(input.scope, "worldBible"), "entries")) {
    // The id, name, description and relationship are joined with spaces and normalised once per
    // entry, then searched as one text.
    const std::string text = normalize_search_text(json_string_field(entry, "id") + " " +
                                                   json_string_field(entry, "canonicalName") + " " +
                                                   json_string_field(entry, "description") + " " +
                                                   json_string_field(entry, "relationship"));
    std::int32_t score = 0;
    for (const std::string& term : terms) {
      // Each term found adds 2, however often it occurs. For example, two of three terms found
      // gives a score of 4. Entries scoring 0 are dropped.
      if (occurs_in(text, term)) score += 2;
    }
    if (score > 0) hits.push_back({&entry, score});
  }
  // The stable sort keeps World Bible order among equal scores, so ties rank by their position in
  // the entries list.
  std::stable_sort(hits.begin(), hits.end(), [](const LoreHit& a, const LoreHit& b) { return a.score > b.score; });
  if (hits.size() > top_k) hits.resize(top_k);
  std::vector<std::string> lines;
  for (const LoreHit& hit : hits) {
    lines.push_back(render_world_lore_line(*hit.entry));
    // An entry without an id still gets a line but adds no id, so the id list can be shorter than
    // the lines.
    if (const std::string_view id = string_field(*hit.entry, "id"); !id.empty()) {
      out.extras.discovered_entry_ids->emplace_back(id);
    }
  }
  out.text = join_texts(lines, "\n");
  return out;
}

ToolText search_decision_ledger(const Json& args, const ReadToolsBatchInput& input) {
  // The query is normalised whole, and a blank query is not cut short here; whether it matches is
  // left to decision_entry_matches.
  const std::string query = normalize_search_text(derive_search_query(args, input));
  const std::size_t top_k = count_arg(args, "topK", kDecisionHits);
  ToolText out;
  out.extras.discovered_entry_ids = std::vector<std::string>();
  std::vector<std::string> lines;
  for (const Json& entry : list_field(input.scope, "decisionLedger")) {
    // Takes the first top_k matches in ledger order, with no ranking. A topK of 0 yields no lines.
    if (lines.size() >= top_k) break;
    if (!decision_entry_matches(entry, query)) continue;
    lines.push_back(render_decision_line(entry));
    if (const std::string_view id = string_field(entry, "id"); !id.empty()) out.extras.discovered_entry_ids->emplace_back(id);
  }
  out.text = join_texts(lines, "\n");
  // A fixed score: 2.0 when anything matched, else 0.0.
  out.extras.retrieval_score = lines.empty() ? 0.0 : 2.0;
  return out;
}

// Delegates wholly to project_corpus_search_text, including the reply's extras.
ToolText search_project_corpus(const Json& args, const ReadToolsBatchInput& input) {
  return project_corpus_search_text(input.chapters, derive_search_query(args, input));
}

ToolText resolve_chapter_attach(const Json& args, const ReadToolsBatchInput& input) {
  // A userMessage argument, even an empty one, overrides the batch input's message.
  const std::string message = string_arg(args, "userMessage").value_or(input.user_message);
  const ScopeChapters& chapters = input.chapters;
  std::vector<std::string> ids;
  std::vector<std::string> titles;
  const auto resolve = [&](const Json& chapter) {
    ids.emplace_back(string_field(chapter, "id"));
    titles.emplace_back(string_field(chapter, "title"));
  };
  // Numbered references resolve first, in message order, then title matches in chapter order. A
  // chapter found both ways is pushed twice.
  for (const std::size_t position : chapter_number_references(message, chapters.size())) resolve(chapters[position]);
  const std::string lowered_message = core::to_lower_full(message);
  for (const Json& chapter : chapters) {
    const Json* title = core::find_key(chapter, "title");
    // A title that is missing, not a string or under three bytes is skipped. Matching compares the
    // lowercased message with the lowercased title.
    if (!title || !title->is_string() || title->get_ref<const std::string&>().size() < kMinTitleBytes) continue;
    if (occurs_in(lowered_message, core::to_lower_full(title->get_ref<const std::string&>()))) resolve(chapter);
  }

  // Only the ids are sorted and deduplicated; the titles keep every hit, so the Resolved line can
  // repeat a title or name more than eight. The cap keeps the eight smallest ids in sort order,
  // not the first eight found.
  std::vector<std::string> resolved = ids;
  std::sort(resolved.begin(), resolved.end());
  resolved.erase(std::unique(resolved.begin(), resolved.end()), resolved.end());
  const bool cut = resolved.size() > kMaxResolvedChapters;
  if (cut) resolved.resize(kMaxResolvedChapters);

  std::vector<std::string> lines;
  lines.push_back(resolved.empty() ? "No chapters resolved from message." : "Resolved: " + join_texts(titles, ", "));
  if (cut) lines.emplace_back("Truncated to max attach count.");
  ToolText out;
  out.text = join_texts(lines, "\n");
  out.extras.discovered_chapter_ids = std::move(resolved);
  return out;
}

}  // namespace talmosk::project_read_tools
