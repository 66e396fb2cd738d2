// Compiles PCRE2 patterns in UTF and UCP mode into a shared Compiled record, which holds the code,
// a match context carrying the match limit, and the capture count. Single searches go through
// match_at with their own match data. All-matches searches go through scan_regex_matches, which
// reuses one match data and steps past empty matches. splice_regex_matches rebuilds a subject from
// a list of matches, while the literal replace_all splices during the scan instead.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "core/regex.hpp"

#include <pcre2.h>

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

namespace talmosk::core {

// Held through a shared pointer, so copies of a Regex share one compiled pattern; the destructor
// frees both PCRE2 objects when the last copy goes.
struct Regex::Compiled {
  pcre2_code* code = nullptr;
  pcre2_match_context* match_context = nullptr;
  std::uint32_t capture_count = 0;

  ~Compiled() {
    pcre2_match_context_free(match_context);
    pcre2_code_free(code);
  }
};

namespace {

// A negative length means PCRE2 knows no message for the code or it did not fit the 256 code
// units; then only the number is reported.
std::string pcre2_message(int error_code) {
  PCRE2_UCHAR buffer[256];
  const int length = pcre2_get_error_message(error_code, buffer, sizeof buffer);
  if (length < 0) return fmt::format("PCRE2 error {}", error_code);
  return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

std::uint32_t compile_flags(const RegexOptions& options) {
  // UTF and UCP are set whatever the options, so every subject is read as UTF-8 and character
  // classes follow Unicode properties.
  std::uint32_t flags = PCRE2_UTF | PCRE2_UCP;
  if (options.case_insensitive) flags |= PCRE2_CASELESS;
  if (options.multiline) flags |= PCRE2_MULTILINE;
  if (options.dot_all) flags |= PCRE2_DOTALL;
  if (options.extended) flags |= PCRE2_EXTENDED;
  if (options.dollar_end_only) flags |= PCRE2_DOLLAR_ENDONLY;
  return flags;
}

struct MatchDataDeleter {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
using MatchData = std::unique_ptr<pcre2_match_data, MatchDataDeleter>;

}  // namespace

// Offsets are bytes into the text that was matched, so `subject` must be that same text; an index
// past the last group or an unset group gives an empty view.
std::string_view RegexMatch::group(std::string_view subject, std::size_t index) const {
  if (index >= groups.size() || !groups[index]) return {};
  return subject.substr(groups[index]->begin, groups[index]->end - groups[index]->begin);
}

Result<Regex> Regex::compile(std::string_view pattern, RegexOptions options) {
  // The compile context only fixes LF as the newline and is freed straight after pcre2_compile;
  // only the compiled code is kept.
  pcre2_compile_context* compile_context = pcre2_compile_context_create(nullptr);
  pcre2_set_newline(compile_context, PCRE2_NEWLINE_LF);
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   compile_flags(options), &error_code, &error_offset, compile_context);
  pcre2_compile_context_free(compile_context);
  if (!code) {
    return fail(fmt::format("invalid regular expression at offset {}: {}", error_offset,
                            pcre2_message(error_code)));
  }
  auto compiled = std::make_shared<Compiled>();
  compiled->code = code;
  // JIT is an optimisation only: where the machine refuses it, the
  // interpreter runs the same pattern.
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  compiled->match_context = pcre2_match_context_create(nullptr);
  // Every match attempt passes this context, so the limit applies to find, the scans and the
  // replacements alike; reaching it makes pcre2_match return an error.
  pcre2_set_match_limit(compiled->match_context, kRegexMatchLimit);
  // The count leaves out group 0, so each RegexMatch built later holds capture_count + 1 groups.
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &compiled->capture_count);
  return Regex(std::move(compiled));
}

Regex Regex::must_compile(std::string_view pattern, RegexOptions options) {
  auto compiled = compile(pattern, options);
  if (!compiled) {
    std::fprintf(stderr, "tal-mosk: built-in pattern failed to compile: %s\n", compiled.error().c_str());
    std::abort();
  }
  return std::move(*compiled);
}

std::size_t Regex::group_count() const { return compiled_->capture_count; }

bool Regex::is_match(std::string_view subject) const { return find(subject).has_value(); }

namespace {

// The offset vector holds a begin and end pair per group, group 0 first. For (a)|(b) matched
// against "b", groups gets 3 slots, group 1's begin is PCRE2_UNSET so it stays empty, and group 2
// becomes {0, 1}.
RegexMatch match_from_ovector(const PCRE2_SIZE* ovector, std::uint32_t capture_count) {
  RegexMatch match;
  match.groups.resize(capture_count + 1);
  for (std::size_t index = 0; index < match.groups.size(); ++index) {
    const PCRE2_SIZE begin = ovector[2 * index];
    if (begin == PCRE2_UNSET) continue;
    match.groups[index] = RegexGroup{begin, ovector[2 * index + 1]};
  }
  return match;
}

// One match attempt. `match_options` carries PCRE2_NO_UTF_CHECK once the
// subject has been checked, so scanning a long text match after match does
// not validate all of it again each time. No match is an empty optional; any
// other outcome of the engine is an error.
Result<std::optional<RegexMatch>> match_at(pcre2_code* code, pcre2_match_context* context,
                                           std::uint32_t capture_count, pcre2_match_data* data,
                                           std::string_view subject, std::size_t start, std::uint32_t match_options) {
  const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start,
                             match_options, data, context);
  if (rc == PCRE2_ERROR_NOMATCH) return std::optional<RegexMatch>();
  if (rc < 0) return fail("regular expression matching failed: " + pcre2_message(rc));
  return std::optional<RegexMatch>(match_from_ovector(pcre2_get_ovector_pointer(data), capture_count));
}

// Every non-overlapping match left to right, each handed to `on_match` as
// PCRE2's offset vector while it is valid; stops at the first matching error
// and answers it. The subject's UTF-8 is checked at most once (by the first
// attempt, unless `options` already skips the check).
template <class OnMatch>
Result<void> scan_regex_matches(pcre2_code* code, pcre2_match_context* context, std::string_view subject,
                                std::uint32_t options, OnMatch&& on_match) {
  MatchData data(pcre2_match_data_create_from_pattern(code, nullptr));
  std::size_t start = 0;
  // The bound is <= so an empty match at the very end of the subject is still found.
  while (start <= subject.size()) {
    const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start, options,
                               data.get(), context);
    if (rc == PCRE2_ERROR_NOMATCH) break;
    if (rc < 0) return fail("regular expression matching failed: " + pcre2_message(rc));
    // A successful attempt has passed the UTF-8 check, so later attempts skip it.
    options = PCRE2_NO_UTF_CHECK;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
    const std::size_t begin = ovector[0];
    std::size_t next = ovector[1];
    on_match(ovector);
    // Example with pattern x* on the two-byte "é": the first match is empty at 0, next becomes 1,
    // byte 0xA9 is a continuation byte so next becomes 2, and the empty match at 2 is reported and
    // ends the loop. The spans are {0,0} and {2,2}.
    if (next == begin) {
      // An empty match must not stall: step over one whole code point.
      if (next >= subject.size()) break;
      ++next;
      while (next < subject.size() && (static_cast<unsigned char>(subject[next]) & 0xC0) == 0x80) ++next;
    }
    start = next;
  }
  return {};
}

// kCheck leaves the options at 0, so PCRE2 validates the subject.
std::uint32_t utf_check_option(SubjectUtf8 utf8) { return utf8 == SubjectUtf8::kAlreadyValid ? PCRE2_NO_UTF_CHECK : 0; }

}  // namespace

Result<std::optional<RegexMatch>> Regex::find_checked(std::string_view subject, std::size_t start,
                                                      SubjectUtf8 utf8) const {
  // A start past the end is answered as no match instead of being handed to PCRE2.
  if (start > subject.size()) return std::optional<RegexMatch>();
  // Each call makes its own match data, so concurrent finds on one Regex never share an offset
  // vector.
  MatchData data(pcre2_match_data_create_from_pattern(compiled_->code, nullptr));
  return match_at(compiled_->code, compiled_->match_context, compiled_->capture_count, data.get(), subject, start,
                  utf_check_option(utf8));
}

std::optional<RegexMatch> Regex::find(std::string_view subject, std::size_t start) const {
  auto match = find_checked(subject, start);
  return match ? std::move(*match) : std::nullopt;
}

// Every match left to right into `matches`; stops at the first matching
// error and answers it, leaving the matches found before it.
Result<void> Regex::collect_matches(std::string_view subject, std::vector<RegexMatch>& matches,
                                    SubjectUtf8 utf8) const {
  const std::uint32_t capture_count = compiled_->capture_count;
  return scan_regex_matches(compiled_->code, compiled_->match_context, subject, utf_check_option(utf8),
                            [&matches, capture_count](const PCRE2_SIZE* ovector) {
                              // Each match is copied out before the next attempt overwrites the
                              // offset vector.
                              matches.push_back(match_from_ovector(ovector, capture_count));
                            });
}

// Options are 0 here, so the first attempt always checks UTF-8; a subject that fails the check
// gives no spans.
std::vector<RegexSpan> Regex::find_all_spans(std::string_view subject) const {
  std::vector<RegexSpan> spans;
  (void)scan_regex_matches(compiled_->code, compiled_->match_context, subject, 0,
                           [&spans](const PCRE2_SIZE* ovector) { spans.push_back({ovector[0], ovector[1]}); });
  return spans;
}

// A subject that is not valid UTF-8 counts 0, since the first attempt already fails.
std::size_t Regex::count_all(std::string_view subject) const {
  std::size_t count = 0;
  (void)scan_regex_matches(compiled_->code, compiled_->match_context, subject, 0,
                           [&count](const PCRE2_SIZE*) { ++count; });
  return count;
}

std::vector<RegexMatch> Regex::find_all(std::string_view subject) const {
  std::vector<RegexMatch> matches;
  (void)collect_matches(subject, matches, SubjectUtf8::kCheck);  // an engine error ends the list
  return matches;
}

Result<std::vector<RegexMatch>> Regex::find_all_checked(std::string_view subject, SubjectUtf8 utf8) const {
  std::vector<RegexMatch> matches;
  // Any error drops the matches found so far, unlike find_all.
  if (auto collected = collect_matches(subject, matches, utf8); !collected) return fail(collected.error());
  return matches;
}

// `matches` must be ascending and non-overlapping, since `copied` only moves forward. Example:
// "aXbXc" with matches [1,2) and [3,4) and a replacer giving "YY": size is 5 - 1 + 2 - 1 + 2 = 7,
// and out becomes "aYYbYYc".
void splice_regex_matches_into(std::string_view subject, const std::vector<RegexMatch>& matches,
                               const std::function<std::string(const RegexMatch&)>& replacer, std::string& out) {
  // The replacements are taken first so that the result is sized once: a
  // replacement longer than its match would otherwise grow a long text by
  // copying it whole into a buffer twice its size.
  std::vector<std::string> replacements;
  replacements.reserve(matches.size());
  std::size_t size = subject.size();
  for (const RegexMatch& match : matches) {
    replacements.push_back(replacer(match));
    size = size - (match.end() - match.begin()) + replacements.back().size();
  }
  out.clear();
  out.reserve(size);
  std::size_t copied = 0;
  for (std::size_t index = 0; index < matches.size(); ++index) {
    out.append(subject.substr(copied, matches[index].begin() - copied));
    out.append(replacements[index]);
    copied = matches[index].end();
  }
  // The tail after the last match, or the whole subject when there are no matches.
  out.append(subject.substr(copied));
}

std::string splice_regex_matches(std::string_view subject, const std::vector<RegexMatch>& matches,
                                 const std::function<std::string(const RegexMatch&)>& replacer) {
  std::string out;
  splice_regex_matches_into(subject, matches, replacer, out);
  return out;
}

std::string Regex::replace_all(std::string_view subject,
                               const std::function<std::string(const RegexMatch&)>& replacer) const {
  return splice_regex_matches(subject, find_all(subject), replacer);
}

Result<std::string> Regex::replace_all_checked(std::string_view subject,
                                               const std::function<std::string(const RegexMatch&)>& replacer,
                                               SubjectUtf8 utf8) const {
  auto matches = find_all_checked(subject, utf8);
  if (!matches) return fail(matches.error());
  return splice_regex_matches(subject, *matches, replacer);
}

// `replacement` is appended as given, with no group references expanded; the reserve assumes the
// output stays near the subject's size.
std::string Regex::replace_all(std::string_view subject, std::string_view replacement) const {
  // Spliced as the matches are found: no match list, no string per match.
  std::string out;
  out.reserve(subject.size());
  std::size_t copied = 0;
  (void)scan_regex_matches(compiled_->code, compiled_->match_context, subject, 0,
                           [&](const PCRE2_SIZE* ovector) {
                             out.append(subject.substr(copied, ovector[0] - copied));
                             out.append(replacement);
                             // An empty match removes nothing, so the replacement is only inserted
                             // at that offset.
                             copied = ovector[1];
                           });
  out.append(subject.substr(copied));
  return out;
}

}  // namespace talmosk::core
