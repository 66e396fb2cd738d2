/*
 * Derives a search query and ranks the project's chapters by keyword hits. derive_search_query
 * tries an explicit "query" argument first. Failing that, it tries a "where … <verb>" clause of
 * the user message, then the text after a search verb, and finally the whole message when it holds
 * a fallback word. LoweredText lets those phrases be found in the lower-cased message while the
 * cut is taken from the message as written. rank_chapter_corpus scores, orders, truncates and
 * renders the hits. project_corpus_search_text adds the discovery extras, and
 * render_project_corpus_search wraps them into a section.
 */
#include "project_read_tools/corpus_search.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "core/unicode.hpp"
#include "project_read_tools/manifest_tools.hpp"
#include "project_read_tools/record_fields.hpp"

namespace talmosk::project_read_tools {
namespace {

constexpr std::size_t kSnippetCharacters = 120;
constexpr std::size_t kCorpusSearchHits = 8;
// The leading space makes each verb match only as a separate word after the subject, as in "… is
// described".
constexpr std::array<std::string_view, 4> kWhereVerbs{" explained", " mentioned", " described", " introduced"};
constexpr std::array<std::string_view, 3> kSearchVerbs{"find ", "search ", "locate "};
constexpr std::array<std::string_view, 4> kSearchPrefixes{"chapters about ", "chapter about ", "chapters where ",
                                                          "chapters on "};
// Matched as substrings of the lower-cased message, so "which chapter" also fires inside "which
// chapters".
constexpr std::array<std::string_view, 5> kFallbackWords{"where", "find", "search", "locate", "which chapter"};

// A text lower-cased character by character, remembering for every byte of
// the lower-cased form which character of the original produced it.
class LoweredText {
 public:
  explicit LoweredText(std::string_view original) : original_size_(original.size()) {
    std::size_t at = 0;
    while (at < original.size()) {
      const std::size_t start = at;
      // Steps over one code point; the max with 1 guarantees at least one byte of progress per
      // pass.
      at = start + std::max<std::size_t>(1, core::prefix_code_points(original.substr(start), 1).size());
      const std::string lowered = core::to_lower_full(original.substr(start, at - start));
      // One Owner per byte of the lowered form, so owners_ and lower_ always have the same length.
      // Only the first byte of each character's lowered form is marked.
      for (std::size_t i = 0; i < lowered.size(); ++i) owners_.push_back({start, at, i == 0});
      lower_ += lowered;
    }
  }

  const std::string& lower() const { return lower_; }

  // The original offset of lower-cased offset `p`: the start of the
  // character whose lower-cased form begins at `p`, else the end of the
  // character `p` falls inside.
  std::size_t original_offset(std::size_t p) const {
    if (p >= owners_.size()) return original_size_;
    const Owner& owner = owners_[p];
    // Example: a 2-byte character at original offset 5 lowering to 3 bytes. A p at its first
    // lowered byte gives 5, and a p at its second or third gives 7, so a cut never splits it.
    return owner.first_byte ? owner.start : owner.end;
  }

 private:
  struct Owner {
    std::size_t start;
    std::size_t end;
    bool first_byte;
  };
  std::size_t original_size_;
  std::string lower_;
  std::vector<Owner> owners_;
};

std::optional<std::string> where_clause_query(std::string_view t, const LoweredText& lowered) {
  constexpr std::string_view kWhere = " where ";
  const std::size_t found = lowered.lower().find(kWhere);
  if (found == std::string::npos) return std::nullopt;
  // r is the rest of the original after " where ", including anything past the verb.
  const std::string_view r = t.substr(lowered.original_offset(found + kWhere.size()));
  const LoweredText lowered_r(r);
  for (std::string_view verb : kWhereVerbs) {
    const std::size_t verb_at = lowered_r.lower().find(verb);
    // The verbs are tried in list order, not by position. "Chapters where the oath is mentioned
    // then explained" finds " explained" first and yields "the oath is mentioned then".
    if (verb_at != std::string::npos) return core::trimmed_text(r.substr(0, lowered_r.original_offset(verb_at)));
  }
  return std::nullopt;
}

std::optional<std::string> search_verb_query(std::string_view t, const LoweredText& lowered) {
  for (std::string_view verb : kSearchVerbs) {
    const std::size_t found = lowered.lower().find(verb);
    if (found == std::string::npos) continue;
    // The text after the verb, trimmed. The prefixes below are compared against it as written, so
    // "Chapters about" with a capital is not stripped.
    std::string_view s = core::trim_white_space(t.substr(lowered.original_offset(found + verb.size())));
    for (std::string_view prefix : kSearchPrefixes) {
      if (s.starts_with(prefix)) {
        s.remove_prefix(prefix.size());
        break;
      }
    }
    // Cuts at the first '?'; with none, find returns npos and the whole text is kept. "find
    // chapters about the duel?" yields "the duel".
    s = s.substr(0, s.find('?'));
    std::string result = core::trimmed_text(s);
    // An empty remainder tries the next verb instead of returning "".
    if (!result.empty()) return result;
  }
  return std::nullopt;
}

struct CorpusHit {
  const core::Json* row;
  std::size_t position;
  std::uint64_t score;
};

// The chapter's score: 2 for every term (repeats included) found in its
// normalised title, source or translation.
std::uint64_t chapter_score(const core::Json& row, const std::vector<std::string>& terms) {
  NormalizedTextMatcher title(string_field(row, "title"));
  NormalizedTextMatcher original(string_field(row, "original"));
  NormalizedTextMatcher translated(string_field(row, "translated"));
  std::uint64_t score = 0;
  for (const std::string& term : terms) {
    // A term counts once however many fields hold it. Terms [a, b, a] all found give 6, and only b
    // found gives 2.
    if (title.contains(term) || original.contains(term) || translated.contains(term)) score += 2;
  }
  return score;
}

// The first `count` characters of normalize_search_text(text), normalising
// only as much of the text as that needs. The text is cut just before an
// ASCII blank, tab or line feed: lower-casing never looks across white
// space, so the cut text normalises to a prefix of the whole text's form.
std::string normalized_prefix(std::string_view text, std::size_t count) {
  // Doubles the code-point budget until the normalised prefix exceeds `count` or the whole text
  // has been used. For count 120, the first try cuts after 240 code points, extended to the next
  // white space.
  for (std::size_t want = count * 2;; want *= 2) {
    std::size_t cut = core::prefix_code_points(text, want).size();
    while (cut < text.size() && text[cut] != ' ' && text[cut] != '\n' && text[cut] != '\t') ++cut;
    const std::string normalized = normalize_search_text(text.substr(0, cut));
    // Requiring more than `count` characters makes the returned prefix complete. Reaching the end
    // of the text ends the loop even when it is shorter.
    if (cut >= text.size() || core::code_point_count(normalized) > count) return first_characters(normalized, count);
  }
}

std::string hit_line(const CorpusHit& hit) {
  std::string body(string_field(*hit.row, "original"));
  body += ' ';
  body += string_field(*hit.row, "translated");
  const std::string snippet = normalized_prefix(body, kSnippetCharacters);
  // The chapter number is the row's 1-based position in scope order, not its rank. The ellipses
  // are added even when the snippet is the whole text.
  return "- Ch." + std::to_string(hit.position + 1) + " " + std::string(string_field(*hit.row, "title")) + " (" +
         std::string(string_field(*hit.row, "id")) + "): …" + snippet + "…";
}

}  // namespace

std::string derive_search_query(const core::Json& args, const ReadToolsBatchInput& input) {
  if (auto query = core::string_at(args, "query"); query && !core::is_blank(*query)) return *query;
  const std::string& message = input.user_message;
  const std::string_view t = core::trim_white_space(message);
  // A blank message is returned as it came, untrimmed.
  if (t.empty()) return message;
  const LoweredText lowered(t);
  if (auto query = where_clause_query(t, lowered)) return *query;
  if (auto query = search_verb_query(t, lowered)) return *query;
  for (std::string_view word : kFallbackWords) {
    if (lowered.lower().find(word) == std::string::npos) continue;
    // Fallback: the whole trimmed message with every trailing '?' removed.
    std::string_view stripped = t;
    while (stripped.ends_with('?')) stripped.remove_suffix(1);
    return core::trimmed_text(stripped);
  }
  // No phrase or fallback word matched, so the untrimmed message is the query.
  return message;
}

ChapterCorpusHits rank_chapter_corpus(const ScopeChapters& chapters, std::string_view query, std::size_t top_k) {
  ChapterCorpusHits result;
  const std::string_view q = core::trim_white_space(query);
  // A blank query, or one with no search terms, gives empty text and no ids.
  if (q.empty()) return result;
  const std::vector<std::string> terms = search_terms(q);
  if (terms.empty()) return result;

  std::vector<CorpusHit> hits;
  for (std::size_t position = 0; position < chapters.size(); ++position) {
    const std::uint64_t score = chapter_score(chapters[position], terms);
    // Chapters that match no term are left out entirely.
    if (score > 0) hits.push_back({&chapters[position], position, score});
  }
  // A stable sort keeps chapters of equal score in scope order.
  std::stable_sort(hits.begin(), hits.end(), [](const CorpusHit& a, const CorpusHit& b) { return a.score > b.score; });
  if (hits.size() > top_k) hits.resize(top_k);

  std::vector<std::string> lines;
  for (const CorpusHit& hit : hits) {
    lines.push_back(hit_line(hit));
    // Kept parallel to the rendered lines, so text and ids list the hits in the same order.
    result.chapter_ids.emplace_back(string_field(*hit.row, "id"));
  }
  result.text = join_texts(lines, "\n");
  return result;
}

ToolText project_corpus_search_text(const ScopeChapters& chapters, std::string_view query) {
  ChapterCorpusHits hits = rank_chapter_corpus(chapters, query, kCorpusSearchHits);
  std::vector<core::Json> discoveries;
  // Each discovery records the fixed score 2, not the chapter's computed score.
  for (const std::string& id : hits.chapter_ids) discoveries.push_back(core::Json{{"chapterId", id}, {"score", 2}});
  ToolText output;
  output.text = std::move(hits.text);
  // 2.0 whenever there is at least one hit, however high the hits scored.
  output.extras.retrieval_score = hits.chapter_ids.empty() ? 0.0 : 2.0;
  output.extras.discovered_chapter_ids = std::move(hits.chapter_ids);
  output.extras.retrieval_discoveries = std::move(discoveries);
  return output;
}

ContextManifestSection render_project_corpus_search(const ScopeChapters& chapters, std::string_view query) {
  return build_tool_section("search_project_corpus", project_corpus_search_text(chapters, query));
}

}  // namespace talmosk::project_read_tools
