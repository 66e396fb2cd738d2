/*
 * Makes a thread title from a user message using fixed text rules. It collapses white space,
 * strips a leading slash command and a consult template's prompt, removes fenced code and the
 * marks #, * and `, then keeps up to max_words words and cuts the joined text to max_length
 * grapheme clusters. The compiled regexes and the template table live in function-local statics
 * built on first use, and set_consult_template_prompt_rows replaces the table in place. Any path
 * that leaves no letter or digit returns db::kNewThreadTitle.
 */
#include "chat/thread_title.hpp"

#include <cmath>
#include <utility>

#include "core/regex.hpp"
#include "core/text_join.hpp"
#include "core/text_segments.hpp"
#include "core/unicode.hpp"
#include "db/chat_store.hpp"

namespace talmosk::chat {
namespace {

std::vector<ConsultTemplatePromptRow>& template_rows() {
  // Loaded from consult_compile on the first call and returned by reference, so an assignment
  // through it changes what every later call sees.
  static std::vector<ConsultTemplatePromptRow> rows = consult_compile::consult_template_prompt_rows();
  return rows;
}

const core::Regex& whitespace_run() {
  static const core::Regex pattern = core::Regex::must_compile("\\s+");
  return pattern;
}
const core::Regex& leading_slash_command() {
  // The command must be followed by white space. After collapsing, a message that is only "/draft"
  // has no trailing space, so it keeps its text.
  static const core::Regex pattern = core::Regex::must_compile("^\\s*/[\\w-]+\\s+", {.multiline = true});
  return pattern;
}
const core::Regex& fenced_block() {
  // The lazy match removes each fenced pair on its own. In "a ```x``` b ```y``` c" both blocks go
  // and b stays. An unclosed fence is not matched, and its backticks become spaces later.
  static const core::Regex pattern = core::Regex::must_compile("```[\\s\\S]*?```");
  return pattern;
}
const core::Regex& latin_token() {
  static const core::Regex pattern = core::Regex::must_compile("[a-zA-Z0-9]+");
  return pattern;
}

bool is_myanmar(char32_t c) {
  // These are the Unicode Myanmar, Myanmar Extended-B and Myanmar Extended-A blocks.
  return (c >= 0x1000 && c <= 0x109F) || (c >= 0xA9E0 && c <= 0xA9FF) || (c >= 0xAA60 && c <= 0xAA7F);
}

bool has_myanmar(std::string_view text) {
  for (const char32_t c : core::to_code_points(text)) {
    if (is_myanmar(c)) return true;
  }
  return false;
}

// Letters, plus the number categories Nd, Nl and No, so "²" or "Ⅻ" count. Text that is only
// punctuation or symbols fails.
bool has_alphanumeric(std::string_view text) {
  for (const char32_t c : core::to_code_points(text)) {
    if (core::is_alphabetic(c)) return true;
    const std::string category = core::general_category(c);
    if (category == "Nd" || category == "Nl" || category == "No") return true;
  }
  return false;
}

bool is_ascii_word(std::string_view text) {
  // Two-letter words such as "to" are dropped, and any non-ASCII byte rejects the whole word.
  if (text.size() < 3) return false;
  for (const char c : text) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) return false;
  }
  return true;
}

// The rest of `text` after `prompt` when the text starts with it, trimmed.
std::optional<std::string> rest_after_prompt(std::string_view text, std::string_view prompt) {
  // A bytewise, case-sensitive prefix test.
  if (!text.starts_with(prompt)) return std::nullopt;
  return core::trimmed_text(text.substr(prompt.size()));
}

// Drops the prompt of the turn's template, else of the first template whose
// prompt leads a rest of a plausible length.
std::string drop_template_prompt(std::string text, std::optional<std::string_view> template_id) {
  const auto& rows = template_rows();
  // When the turn names a template, only the first row with that id is tried. If its prompt does
  // not lead, or leaves nothing after it, the general scan below runs.
  if (template_id && !template_id->empty()) {
    for (const auto& row : rows) {
      if (row.id != *template_id) continue;
      if (auto rest = rest_after_prompt(text, row.prompt); rest && !rest->empty()) return std::move(*rest);
      break;
    }
  }
  // The rest must be 3 bytes or more and at most 85% of the text's bytes. For a 100-byte text the
  // limit is floor(85.0) = 85, so a matching prompt must take up at least about 15 bytes.
  const auto limit = static_cast<std::size_t>(std::floor(0.85 * static_cast<double>(text.size())));
  for (const auto& row : rows) {
    auto rest = rest_after_prompt(text, row.prompt);
    if (rest && rest->size() >= 3 && rest->size() <= limit) return std::move(*rest);
  }
  return text;
}

std::vector<std::string> title_words(std::string_view text, std::size_t max_words) {
  std::vector<std::string> words;
  // Zero words gives an empty list, which the caller turns into the fallback title.
  if (max_words == 0) return words;
  for (const std::string& segment : core::split_default_words(text)) {
    std::string word = core::trimmed_text(segment);
    // Keeps ASCII alphanumeric words of three or more characters and any segment holding a Myanmar
    // character.
    if (word.empty() || !(is_ascii_word(word) || has_myanmar(word))) continue;
    words.push_back(std::move(word));
    if (words.size() >= max_words) return words;
  }
  if (!words.empty()) return words;
  // Runs only when no segment qualified. It pulls ASCII runs out of mixed words: "x42café" is one
  // segment and fails the first pass, but this scan yields "x42caf".
  for (const core::RegexMatch& match : latin_token().find_all(text)) {
    const std::string_view token = match.group(text, 0);
    if (token.size() < 3) continue;
    words.emplace_back(token);
    if (words.size() >= max_words) break;
  }
  return words;
}

}  // namespace

void set_consult_template_prompt_rows(std::vector<ConsultTemplatePromptRow> rows) {
  template_rows() = std::move(rows);
}

std::string collapse_whitespace(std::string_view text) {
  // White space is trimmed, each run becomes one space, and the result is trimmed again.
  return core::trimmed_text(whitespace_run().replace_all(core::trim_white_space(text), " "));
}

std::string generate_chat_thread_title(std::string_view text, std::optional<std::string_view> template_id,
                                       std::size_t max_length, std::size_t max_words) {
  const std::string fallback(db::kNewThreadTitle);
  std::string t = collapse_whitespace(text);
  if (t.empty()) return fallback;
  // The command is stripped only when the match starts at byte 0. The template prompt is dropped
  // after it, so "/skill <prompt> rest" loses both.
  if (auto command = leading_slash_command().find(t); command && command->begin() == 0) {
    t = core::trimmed_text(std::string_view(t).substr(command->end()));
  }
  t = drop_template_prompt(std::move(t), template_id);
  t = fenced_block().replace_all(t, " ");
  // These marks are ASCII bytes, which never occur inside a multibyte UTF-8 sequence, so replacing
  // bytes cannot split a character.
  for (char& c : t) {
    if (c == '#' || c == '*' || c == '`') c = ' ';
  }
  // Collapsed again because the removals leave runs of spaces.
  t = collapse_whitespace(t);
  if (t.empty() || !has_alphanumeric(t)) return fallback;

  const std::vector<std::string> words = title_words(t, max_words);
  if (words.empty()) return fallback;
  std::size_t myanmar_words = 0;
  for (const std::string& word : words) myanmar_words += has_myanmar(word) ? 1 : 0;
  // Words are joined with no separator when more than half are Myanmar. With 3 of 5 words, 3 > 2
  // and they are joined; with 2 of 4, 2 > 2 is false and spaces are used.
  const std::string joined = core::trimmed_text(core::join_texts(words, myanmar_words > words.size() / 2 ? "" : " "));
  const std::string title =
      max_length == 0 ? std::string() : core::trimmed_text(core::prefix_grapheme_clusters(joined, max_length));
  // Checked again because the cut can end the title before any letter or digit.
  if (title.empty() || !has_alphanumeric(title)) return fallback;
  return title;
}

core::Json derive_thread_title(std::string_view text, std::optional<std::string_view> template_id,
                               std::optional<std::size_t> max_length, std::optional<std::size_t> max_words) {
  // "ok" is always true, because title generation always yields a title.
  return core::Json{{"ok", true},
                    {"title", generate_chat_thread_title(text, template_id, max_length.value_or(kDefaultTitleLength),
                                                         max_words.value_or(kDefaultTitleWords))}};
}

}  // namespace talmosk::chat
