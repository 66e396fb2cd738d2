/*
 * Cuts a manuscript into chapter records in fixed passes. heading_regex compiles the pattern
 * first, so a bad pattern fails before any text work. prepare_manuscript normalizes line ends,
 * HTML, underlines and heading lines. cut_at_headings splits the result into alternating heading
 * and body pieces. split_manuscript keeps the pieces long enough to be chapters and fills the
 * report, and parse_manuscript_chapters wraps them as JSON records.
 */
#include "chapters/manuscript_parser.hpp"

#include "chapters/commands.hpp"
#include "chapters/manuscript_text.hpp"
#include "core/clock.hpp"
#include "core/regex.hpp"
#include "core/unicode.hpp"
#include "core/uuid.hpp"

namespace talmosk::chapters {

namespace {

using core::Regex;

// A whole line, optionally indented, after up to six '#' marks and one or two '*' or '_', holding
// an English, Chinese or Burmese chapter word; heading_regex adds the flags that make ^ and $
// match at each line.
constexpr std::string_view kDefaultHeadingPattern =
    R"(^\s*(?:#{1,6}\s*)?(?:[*_]{1,2})?(?:Chapter\s+\S+[^\n]*|Episode\s+\S+[^\n]*|第.+[章节][^\n]*|အခန်း\s*\S+[^\n]*)(?:[*_]{1,2})?\s*$)";

// Steps that run before any heading is looked for: line ends, HTML, heading
// underlines and the heading lines themselves.
std::string prepare_manuscript(std::string_view text) {
  std::string prepared = crlf_to_lf(text);
  if (looks_like_html(prepared)) prepared = html_to_plain_text(prepared);
  prepared = drop_heading_underlines(prepared);
  std::string joined;
  joined.reserve(prepared.size());
  std::size_t line_start = 0;
  // Lines are normalized one at a time and their line feeds are put back, so the line count never
  // changes; a text ending in '\n' gives a final empty line that comes back empty.
  while (true) {
    const std::size_t line_end = prepared.find('\n', line_start);
    const std::string_view line = std::string_view(prepared).substr(
        line_start, line_end == std::string::npos ? std::string::npos : line_end - line_start);
    joined += normalize_heading_line(line);
    if (line_end == std::string::npos) break;
    joined += '\n';
    line_start = line_end + 1;
  }
  return joined;
}

// A missing or blank pattern falls back to the built-in one. The chosen text is wrapped in one
// group under (?im), so a user's 'chapter \d+' also matches 'CHAPTER 7', and a compile failure
// carries the engine's message after the fixed prefix.
core::Result<Regex> heading_regex(std::optional<std::string_view> pattern) {
  std::string_view chosen = kDefaultHeadingPattern;
  if (pattern && !core::is_blank(*pattern)) chosen = core::trim_white_space(*pattern);
  auto compiled = Regex::compile("(?im)(" + std::string(chosen) + ")");
  if (!compiled) return core::fail("Invalid Regex Pattern: " + compiled.error());
  return compiled;
}

// Text before the first heading, then each heading followed by the text up
// to the next one; a trailing body is kept only when it is not empty.
std::vector<std::string_view> cut_at_headings(std::string_view text, const Regex& headings) {
  // Index 0 holds the text before the first heading, empty when the text starts with one; odd
  // indices hold headings and the next even index holds their bodies. A heading that ends the text
  // gets no body, and text with no match yields only itself, or nothing when empty.
  std::vector<std::string_view> pieces;
  std::size_t previous_end = 0;
  for (const core::RegexMatch& match : headings.find_all(text)) {
    pieces.push_back(text.substr(previous_end, match.begin() - previous_end));
    pieces.push_back(text.substr(match.begin(), match.end() - match.begin()));
    previous_end = match.end();
  }
  if (previous_end < text.size()) pieces.push_back(text.substr(previous_end));
  return pieces;
}

// "Chapter 3 - Chapter 3 - The Storm" reads "Chapter 3 - The Storm".
std::string chapter_title(std::string_view heading, std::size_t chapters_so_far) {
  static const Regex outer_title = Regex::must_compile(R"((?i)^((?:Chapter|Episode)\s+\S+\s*[:\-–—]\s*)(.*)$)");
  static const Regex duplicate_prefix = Regex::must_compile(R"((?i)^(?:Chapter|Episode)\s+\S+\s*[:\-–—]\s*)");
  const std::string_view trimmed = core::trim_white_space(heading);
  if (trimmed.empty()) return "Chapter " + std::to_string(chapters_so_far);
  const auto match = outer_title.find(trimmed);
  if (!match) return std::string(trimmed);
  // Group 1 begins with the word itself, so trimming both ends trims its end.
  std::string title(core::trim_white_space(match->group(trimmed, 1)));
  std::string rest(core::trim_white_space(match->group(trimmed, 2)));
  // Any leading 'Chapter/Episode <token><separator>' is stripped from the rest, whatever its
  // token: 'Chapter 3: Chapter 4 - Rain' reads 'Chapter 3: Rain'.
  while (auto repeated = duplicate_prefix.find(rest)) {
    rest = std::string(core::trim_white_space(std::string_view(rest).substr(repeated->end())));
  }
  if (!rest.empty()) title += " " + rest;
  return title;
}

// The title counts toward kMinimumChapterBytes: 'Chapter 3 - The Storm' is 21 bytes, plus two for
// the blank line, so its body needs 77 more.
std::string chapter_content(std::string_view title, std::string_view body_piece) {
  const std::string body = normalize_chapter_text(body_piece);
  std::string joined(title);
  if (!body.empty()) joined += "\n\n" + body;
  return normalize_chapter_text(joined);
}

// The lines of a short text before the first heading, as a title page holds
// them: "# The Long Road" reads "The Long Road".
std::vector<std::string> front_matter_lines(std::string_view intro) {
  static const Regex heading_marks = Regex::must_compile(R"(^#{1,6}\s+)");
  std::vector<std::string> lines;
  while (!intro.empty()) {
    const std::size_t end = intro.find('\n');
    std::string_view line = core::trim_white_space(intro.substr(0, end));
    if (const auto marks = heading_marks.find(line)) line = core::trim_white_space(line.substr(marks->end()));
    if (!line.empty()) lines.emplace_back(line);
    intro = end == std::string_view::npos ? std::string_view() : intro.substr(end + 1);
  }
  return lines;
}

}  // namespace

core::Result<std::vector<ManuscriptChapter>> split_manuscript(std::string_view text,
                                                              std::optional<std::string_view> pattern,
                                                              SplitReport* report) {
  const auto headings = heading_regex(pattern);
  if (!headings) return core::fail(headings.error());
  const std::string prepared = prepare_manuscript(text);
  const std::vector<std::string_view> pieces = cut_at_headings(prepared, *headings);

  std::vector<ManuscriptChapter> chapters;
  // With no heading matched, the first piece is the whole prepared text, so a long text without
  // headings becomes one 'Intro / Prologue' chapter and the whole-text fallback below does not run
  // for it.
  const std::string intro = normalize_chapter_text(pieces.empty() ? std::string_view{} : pieces.front());
  SplitReport found;
  if (intro.size() >= kMinimumChapterBytes) {
    chapters.push_back({std::string(kIntroChapterTitle), intro});
  } else {
    found.front_matter = front_matter_lines(intro);
  }
  for (std::size_t heading = 1; heading + 1 < pieces.size(); heading += 2) {
    ++found.headings;
    std::string title = chapter_title(pieces[heading], chapters.size());
    std::string content = chapter_content(title, pieces[heading + 1]);
    if (content.size() >= kMinimumChapterBytes) {
      chapters.push_back({std::move(title), std::move(content)});
    } else {
      ++found.short_sections;
    }
  }
  if (chapters.empty() && core::trim_white_space(prepared).size() >= kMinimumChapterBytes) {
    chapters.push_back({"Chapter 1", normalize_chapter_text(prepared)});
    found.whole_text_chapter = true;
  }
  // A pattern error returns earlier, so the report is written only on success.
  if (report) *report = std::move(found);
  return chapters;
}

core::Result<core::Json> parse_manuscript_chapters(std::string_view content,
                                                   std::optional<std::string_view> pattern, SplitReport* report) {
  const std::string created_at = core::get_unix_time_ms();
  auto chapters = split_manuscript(content, pattern, report);
  if (!chapters) return core::fail(chapters.error());
  core::Json records = core::Json::array();
  for (ManuscriptChapter& chapter : *chapters) {
    core::Json record = core::Json::object();
    record["id"] = core::new_uuid_v4();
    record["title"] = std::move(chapter.title);
    // Copied before `text` takes the content by move; the other order would leave `original`
    // holding a moved-from string.
    record["original"] = chapter.content;
    record["text"] = std::move(chapter.content);
    record["translated"] = "";
    record["created_at"] = created_at;
    records.push_back(std::move(record));
  }
  return core::Json{{"success", true}, {"chapters", std::move(records)}};
}

core::Result<core::Json> parse_chapters(std::string_view content, std::optional<std::string_view> regex_pattern) {
  auto parsed = parse_manuscript_chapters(content, regex_pattern);
  if (!parsed) return core::fail(std::string(core::trim_white_space(parsed.error())));
  return parsed;
}

}  // namespace talmosk::chapters
