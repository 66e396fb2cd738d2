// Regular expressions over PCRE2, the only regex engine of the code base.
//
// Patterns are compiled in UTF + UCP mode (so \b, \s, \w and \p{L} are
// Unicode-aware), with LF as the only newline, JIT-compiled when the machine
// allows it, and matched under a match limit so a hostile subject cannot spin.
// Compile each pattern once: a `Regex` is immutable after construction and its
// matching functions are safe to call from many threads at once. Offsets are
// byte offsets into the UTF-8 subject. std::regex is never used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace talmosk::core {

struct RegexOptions {
  bool case_insensitive = false;
  bool multiline = false;   // ^ and $ at line boundaries
  bool dot_all = false;     // . matches LF
  bool extended = false;    // white space and # comments in the pattern
  // Without `multiline`, $ matches only at the very end of the subject, not
  // also before a final line feed. Ignored when `multiline` is set.
  bool dollar_end_only = false;
};

// One capture group: absent when the group did not take part in the match.
struct RegexGroup {
  std::size_t begin = 0;
  std::size_t end = 0;
};

struct RegexMatch {
  // groups[0] is the whole match.
  std::vector<std::optional<RegexGroup>> groups;

  std::size_t begin() const { return groups[0]->begin; }
  std::size_t end() const { return groups[0]->end; }
  // The text of group `index` in `subject`, empty when it did not match.
  std::string_view group(std::string_view subject, std::size_t index) const;
};

// The whole span of one match, without its groups.
struct RegexSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// Whether a matching call checks that its subject is valid UTF-8. The check
// reads the whole subject on every call, so a caller that runs many patterns
// over one long text checks it once itself (core::is_valid_utf8) and passes
// kAlreadyValid. Passing kAlreadyValid for text that is not valid UTF-8 is a
// programming error with undefined results.
enum class SubjectUtf8 { kCheck, kAlreadyValid };

class Regex {
 public:
  // Compiles `pattern`; the error names the offset and PCRE2's message.
  static Result<Regex> compile(std::string_view pattern, RegexOptions options = {});

  // For patterns written in the source: a bad pattern is a programming error
  // and aborts at first use. Keep the result in a function-local static.
  static Regex must_compile(std::string_view pattern, RegexOptions options = {});

  bool is_match(std::string_view subject) const;

  // The first match at or after byte `start`. Hitting the match limit or any
  // other matching error counts as no match.
  std::optional<RegexMatch> find(std::string_view subject, std::size_t start = 0) const;

  // Every non-overlapping match, left to right.
  std::vector<RegexMatch> find_all(std::string_view subject) const;

  // The spans of the matches find_all finds, for callers that only cut or
  // count: no allocation per match. An engine error ends the list likewise.
  std::vector<RegexSpan> find_all_spans(std::string_view subject) const;

  // How many matches find_all finds.
  std::size_t count_all(std::string_view subject) const;

  // Replaces every match with what `replacer` returns for it.
  std::string replace_all(std::string_view subject,
                          const std::function<std::string(const RegexMatch&)>& replacer) const;

  // Replaces every match with `replacement` taken literally.
  std::string replace_all(std::string_view subject, std::string_view replacement) const;

  // The checked forms: a matching error (the match limit, a subject that is
  // not valid UTF-8) is an error, not "no match". For callers that must never
  // treat text the engine could not search as text without a match.
  Result<std::optional<RegexMatch>> find_checked(std::string_view subject, std::size_t start = 0,
                                                 SubjectUtf8 utf8 = SubjectUtf8::kCheck) const;
  Result<std::vector<RegexMatch>> find_all_checked(std::string_view subject,
                                                   SubjectUtf8 utf8 = SubjectUtf8::kCheck) const;
  Result<std::string> replace_all_checked(std::string_view subject,
                                          const std::function<std::string(const RegexMatch&)>& replacer,
                                          SubjectUtf8 utf8 = SubjectUtf8::kCheck) const;

  std::size_t group_count() const;

 private:
  struct Compiled;
  Result<void> collect_matches(std::string_view subject, std::vector<RegexMatch>& matches, SubjectUtf8 utf8) const;
  explicit Regex(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}
  std::shared_ptr<const Compiled> compiled_;
};

// `subject` with each of `matches` (found in it, left to right, not
// overlapping) replaced by what `replacer` returns for it: for a caller that
// looks at the matches before deciding to replace them.
std::string splice_regex_matches(std::string_view subject, const std::vector<RegexMatch>& matches,
                                 const std::function<std::string(const RegexMatch&)>& replacer);
// The same, written into `out` (emptied first, its capacity kept) instead of
// a new string: for a caller that replaces pattern after pattern in one long
// text and swaps the two buffers, whose memory then stays in use. `out` must
// not hold `subject`.
void splice_regex_matches_into(std::string_view subject, const std::vector<RegexMatch>& matches,
                               const std::function<std::string(const RegexMatch&)>& replacer, std::string& out);

// Upper bound on backtracking steps for one match attempt.
inline constexpr std::uint32_t kRegexMatchLimit = 10'000'000;

}  // namespace talmosk::core
